#!/usr/bin/env bash
# clang-tidy over src/ with the checks in .clang-tidy (bug-prone constructs,
# avoidable copies), compiled as R compiles the package.  Any finding fails.
# The generated registration file is not checked.
set -u
cd "$(dirname "$0")/.."
flags="-std=c++17 -I$(Rscript --vanilla -e 'cat(R.home("include"))')"
flags="$flags -I$(Rscript --vanilla -e 'cat(system.file("include", package = "Rcpp"))')"
flags="$flags $(sed -n 's/^PKG_CPPFLAGS *= *//p' src/Makevars 2>/dev/null | grep -v '@' || true)"
# Two files at a time: each takes seconds, and the machines have two cores.
export flags
find src -name '*.cpp' ! -name RcppExports.cpp -print0 | LC_ALL=C sort -z |
  xargs -0 -P 2 -I{} sh -c 'clang-tidy --quiet "$1" -- $flags 2>/dev/null' _ {}
status=$?
if [ $status -eq 0 ]; then echo "tidy: src/ passes .clang-tidy"; else
  echo "tidy: the findings above fail .clang-tidy in src/"; fi
exit $status
