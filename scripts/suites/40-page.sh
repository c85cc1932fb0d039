#!/usr/bin/env bash
# The wizard page in headless Chromium (tests/page/*.test.mjs, Node's test runner).
cd "$(dirname "$0")/../.."
. scripts/suites/lib/node-tests.sh
out=$(mktemp)
"$(node_bin)" --test --test-reporter=tap tests/page/*.test.mjs >"$out" 2>&1
rc=$?
cat "$out"
node_summary "$out" "$rc"; status=$?
rm -f "$out"
exit $status
