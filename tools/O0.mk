# Unoptimised build for the valgrind subset: without inlining, the linker
# keeps one out-of-line copy of every inline function, which exposes types
# that share a name but not a definition.
CXXFLAGS = -g -O0
CXX11FLAGS = -g -O0
CXX14FLAGS = -g -O0
CXX17FLAGS = -g -O0
