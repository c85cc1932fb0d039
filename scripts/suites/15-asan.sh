#!/usr/bin/env bash
# Every GoogleTest case again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/. The programs of that build write
# each sanitizer report to build-asan/sanitizer-reports/ (compiled-in
# defaults, so fenduro-call started by a test with its own environment
# reports there too); any report fails the run. Then one real-window test
# against that build's window.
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

# The window too, where WebKit lets it run under the sanitizers: calls that
# arrive while a long one waits (tests/e2e/attesa.test.mjs), answered by the
# sanitizer build's window. WebKit, built without RTTI, releases its own
# shared_ptr control blocks through libstdc++'s inline code in this
# executable, which UBSan's vptr check cannot verify: that check is left out
# for shared_ptr_base.h alone. GTK and WebKit keep their caches until exit,
# so the window is not checked for leaks.
. scripts/lib/xvfb.sh
. scripts/suites/lib/node-tests.sh
window_out=$(mktemp)
supp=$(mktemp)
echo 'vptr:shared_ptr_base.h' >"$supp"
if ! scripts/build --asan fenduro-quarn-automation >"$window_out" 2>&1; then
  tail -n 40 "$window_out"; bad=$((bad + 1)); total=$((total + 1)); rc=1
elif ! xvfb_start; then
  echo "Xvfb non parte"; bad=$((bad + 1)); total=$((total + 1)); rc=1
else
  DISPLAY=$XVFB_DISPLAY FQ_BUILD_DIR="$PWD/build-asan" \
    ASAN_OPTIONS="log_path=$PWD/$reports/report:halt_on_error=1:detect_leaks=0" \
    UBSAN_OPTIONS="log_path=$PWD/$reports/report:halt_on_error=1:print_stacktrace=1:suppressions=$supp" \
    timeout -k 10 300 "$(node_bin)" --test --test-reporter=tap tests/e2e/attesa.test.mjs >"$window_out" 2>&1
  window_rc=$?
  xvfb_stop
  cat "$window_out"
  window_line=$(node_summary "$window_out" "$window_rc") || rc=1
  total=$((total + ${window_line%% *} + $(awk '{print $3}' <<<"$window_line")))
  bad=$((bad + $(awk '{print $3}' <<<"$window_line")))
fi
rm -f "$window_out" "$supp"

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
