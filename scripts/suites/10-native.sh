#!/usr/bin/env bash
# The GoogleTest suites of the native side (and the injected page API under
# Node), through CTest. Usage: scripts/suites/10-native.sh [BUILD-DIR]
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
build=${1:-build}
out=$(mktemp)
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" >"$out" 2>&1
rc=$?
cat "$out"
if ! ctest_counts "$out"; then rm -f "$out"; echo "0 passed, 1 failed"; exit 1; fi
rm -f "$out"
echo "$((CTEST_TOTAL - CTEST_FAILED)) passed, $CTEST_FAILED failed"
exit $rc
