#!/usr/bin/env bash
# Style checks: the C++ sources in src/ against .clang-format and the R code
# in R/ against .lintr (a chosen set of lintr's rules: the package's own
# names such as K, Nc or dS, and function bodies without braces, are its
# style and not checked).  Every finding is printed with its file and line; any
# finding fails the run.  The generated registration files are not checked.
# Without clang-format (and no way to install it) the C++ part is skipped
# with a message, so that a machine without the formatter can still test.
set -u
cd "$(dirname "$0")/.."
status=0

if ! command -v clang-format >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "lint: installing clang-format from Debian"
  install_clang_format() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang-format >/dev/null 2>&1
  }
  install_clang_format || { apt-get update -qq >/dev/null 2>&1 && install_clang_format; } || true
fi
if ! command -v clang-format >/dev/null 2>&1; then
  echo "lint: clang-format not found; C++ style not checked"
elif ! clang-format --style=file --dump-config >/dev/null 2>&1; then
  echo "lint: $(clang-format --version) cannot read .clang-format; C++ style not checked"
else
  files=$(find src -name '*.cpp' -o -name '*.h' | grep -v '^src/RcppExports\.cpp$' | LC_ALL=C sort)
  if clang-format --style=file --dry-run --Werror $files; then
    echo "lint: src/ matches .clang-format"
  else
    echo "lint: the files above differ from .clang-format in src/ (clang-format -i <file> shows the intended layout)"
    status=1
  fi
fi

Rscript --vanilla tools/lint.R || status=1
Rscript --vanilla tools/conditions.R || status=1
exit $status
