#!/usr/bin/env bash
# Every GoogleTest case again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/. The programs of that build write
# each sanitizer report to build-asan/sanitizer-reports/ (compiled-in
# defaults, so fenduro-call started by a test with its own environment
# reports there too); any report fails the run.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
# Only what CTest runs: the test program and the programs it starts.
if ! scripts/build --asan fq_tests >/tmp/fq-asan-build.$$ 2>&1; then
  tail -n 40 /tmp/fq-asan-build.$$; rm -f /tmp/fq-asan-build.$$
  echo "0 passed, 1 failed"; exit 1
fi
rm -f /tmp/fq-asan-build.$$
reports=build-asan/sanitizer-reports
mkdir -p "$reports"
rm -f "$reports"/report*
export ASAN_OPTIONS="log_path=$PWD/$reports/report:halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$PWD/$reports/report:halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="log_path=$PWD/$reports/report"

out=$(mktemp)
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" >"$out" 2>&1
rc=$?
cat "$out"
if ! ctest_counts "$out"; then rm -f "$out"; echo "0 passed, 1 failed"; exit 1; fi
rm -f "$out"
total=$CTEST_TOTAL bad=$CTEST_FAILED

# Sanitizer reports, from the tests or from any program they started.
shopt -s nullglob
found=("$reports"/report*)
if ((${#found[@]})); then
  echo "Rapporti dei sanitizer: ${#found[@]}"
  for f in "${found[@]}"; do echo "--- $f"; head -n 60 "$f"; done
  bad=$((bad + ${#found[@]}))
  rc=1
fi
echo "$((total - bad < 0 ? 0 : total - bad)) passed, $bad failed"
[ "$rc" -eq 0 ] && [ "$bad" -eq 0 ]
