#!/usr/bin/env bash
# The GoogleTest suites of the native core, through CTest.
cd "$(dirname "$0")/../.."
out=$(mktemp)
ctest --test-dir build --output-on-failure -j"$(nproc)" >"$out" 2>&1
rc=$?
cat "$out"
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
rm -f "$out"
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
bad=$(sed -E 's/.*, ([0-9]+) tests failed.*/\1/' <<<"$line")
if [ -z "$line" ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "$((total - bad)) passed, $bad failed"
exit $rc
