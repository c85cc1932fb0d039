#!/usr/bin/env bash
# The compatibility gate (tests/compat/): the page's script, the injected page
# API and the style sheets against the WebKit of the oldest macOS the app
# accepts (Safari 14 for macOS 11, from FQ_MACOS_MINIMUM), then the gate's own
# tests: it follows that minimum and fails on each seeded fault. A few seconds.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/node-tests.sh
out=$(mktemp)
"$(node_bin)" tests/compat/porta.mjs
"$(node_bin)" --test --test-reporter=tap tests/compat/*.test.mjs >"$out" 2>&1
rc=$?
cat "$out"
node_summary "$out" "$rc"; status=$?
rm -f "$out"
exit $status
