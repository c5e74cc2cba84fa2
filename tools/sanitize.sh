#!/usr/bin/env bash
# Memory and linkage checks of the compiled code:
#  0. a link-time-optimised build with -Wodr: two different types sharing one
#     name in two source files fail here, as any warning in our sources does;
#  1. the whole test suite against a build with AddressSanitizer and
#     UndefinedBehaviorSanitizer, the runtimes preloaded into R;
#  2. a representative subset under valgrind, on the default build and on an
#     unoptimised one (where out-of-line copies of inline functions are
#     shared between files): no invalid access and no definite leak whose
#     stack passes through the package's library.
set -eu
cd "$(dirname "$0")/.."
lib=$PWD/.rlib-asan
out=$PWD/out
mkdir -p "$out"

# Installs the package into library $1 with the flags of tools/$2.mk.  No load
# test: the sanitizer build would load without its runtimes preloaded, which
# ASan refuses; the test runs below load each build.
flavour_install() {
  mkdir -p "$1"; rm -rf "$1"/00LOCK-*  # left behind by an interrupted earlier build
  R_MAKEVARS_USER=$PWD/tools/$2.mk R CMD INSTALL --preclean --no-multiarch --no-test-load --library="$1" . \
    > "$out/$2-install.log" 2>&1 || { tail -30 "$out/$2-install.log"; exit 1; }
}

echo "== one-definition check (LTO, -Wodr)"
flavour_install "$out/lto-lib" lto
bash tools/own-warnings.sh "$out/lto-install.log"

echo "== sanitizer build"
flavour_install "$lib" sanitize

echo "== test suite under ASan + UBSan"
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# R itself keeps memory until exit by design, so leak reports at exit are
# R's, not ours: leaks are judged by valgrind below.  A request R cannot
# satisfy must fail as in a plain build (malloc returns NULL, R raises its
# error), not abort the process.
LD_PRELOAD="$preload" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_odr_violation=0:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
VORTELLE_SANITIZER=true R_LIBS="$lib" Rscript --vanilla tools/run-tests.R "$out/sanitize-summary.txt" \
  2>&1 | tee "$out/sanitize-tests.log" | tail -5
status=${PIPESTATUS[0]}
if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$out/sanitize-tests.log"; then
  echo "sanitizer reported errors; see $out/sanitize-tests.log"; exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "the test suite failed under the sanitizers; see $out/sanitize-tests.log"; exit 1
fi

valgrind_subset() {
  R_LIBS=$1 R -d "valgrind --leak-check=full --num-callers=40 --error-limit=no" --vanilla --slave \
    -f tools/valgrind-subset.R > "$out/$2" 2>&1 || { tail -30 "$out/$2"; exit 1; }
  Rscript --vanilla tools/valgrind-verdict.R "$out/$2"
}
echo "== valgrind subset"
valgrind_subset "$PWD/.rlib" valgrind.log
echo "== valgrind subset, unoptimised build"
flavour_install "$out/O0-lib" O0
valgrind_subset "$out/O0-lib" valgrind-O0.log
