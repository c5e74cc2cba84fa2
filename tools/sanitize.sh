#!/usr/bin/env bash
# Memory checks of the compiled code:
#  1. the whole test suite against a build with AddressSanitizer and
#     UndefinedBehaviorSanitizer, the runtimes preloaded into R;
#  2. a representative subset under valgrind: no invalid access and no
#     definite leak whose stack passes through the package's library.
set -eu
cd "$(dirname "$0")/.."
lib=$PWD/.rlib-asan
out=$PWD/out
mkdir -p "$lib" "$out"

echo "== sanitizer build"
rm -rf "$lib"/00LOCK-*  # left behind by an interrupted earlier build
# The load test of R CMD INSTALL would run without the sanitizer runtimes
# preloaded, which ASan refuses; the test suite below loads the package.
R_MAKEVARS_USER=$PWD/tools/sanitize.mk R CMD INSTALL --preclean --no-multiarch --no-test-load --library="$lib" . \
  > "$out/sanitize-install.log" 2>&1 || { tail -30 "$out/sanitize-install.log"; exit 1; }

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

echo "== valgrind subset"
R_LIBS=$PWD/.rlib R -d "valgrind --leak-check=full --num-callers=40 --error-limit=no" --vanilla --slave \
  -f tools/valgrind-subset.R > "$out/valgrind.log" 2>&1 || { tail -30 "$out/valgrind.log"; exit 1; }
Rscript --vanilla tools/valgrind-verdict.R "$out/valgrind.log"
