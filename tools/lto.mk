# Link-time optimisation build whose only purpose is the One Definition Rule
# check: two different types of one name in two translation units are
# reported at link time (make sanitize fails on any such warning).
LTO = -flto=auto -Wodr
CXXFLAGS = -g -O2 $(LTO)
CXX11FLAGS = -g -O2 $(LTO)
CXX14FLAGS = -g -O2 $(LTO)
CXX17FLAGS = -g -O2 $(LTO)
LDFLAGS += $(LTO)
