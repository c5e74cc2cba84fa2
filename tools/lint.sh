#!/usr/bin/env bash
# Style checks: the C++ sources in src/ against .clang-format and the R code
# in R/ against .lintr (a chosen set of lintr's rules: the package's own
# names such as K, Nc or dS, and function bodies without braces, are its
# style and not checked), then src/ against .clang-tidy (tools/tidy.sh).
# Every finding is printed with its file and line; any finding fails the run.
# The generated registration files are not checked.  A missing formatter or
# checker fails the run too ('make deps' installs them).
set -u
cd "$(dirname "$0")/.."
status=0

if ! command -v clang-format >/dev/null 2>&1 || ! command -v clang-tidy >/dev/null 2>&1; then
  echo "lint: clang-format or clang-tidy not found; run 'make deps'"
  status=1
elif ! clang-format --style=file --dump-config >/dev/null 2>&1; then
  echo "lint: $(clang-format --version) cannot read .clang-format"
  status=1
else
  files=$(find src -name '*.cpp' -o -name '*.h' | grep -v '^src/RcppExports\.cpp$' | LC_ALL=C sort)
  if clang-format --style=file --dry-run --Werror $files; then
    echo "lint: src/ matches .clang-format"
  else
    echo "lint: the files above differ from .clang-format in src/ (clang-format -i <file> shows the intended layout)"
    status=1
  fi
  bash tools/tidy.sh || status=1
fi

R_LIBS="$PWD/.rlib${R_LIBS:+:$R_LIBS}" Rscript --vanilla tools/lint.R || status=1
Rscript --vanilla tools/conditions.R || status=1
exit $status
