#!/usr/bin/env bash
# The kit client (build/resources/kit.mjs) under Node's own test runner.
cd "$(dirname "$0")/../.."
. scripts/suites/lib/node-tests.sh
if [ ! -f build/resources/kit.mjs ]; then
  echo "build/resources/kit.mjs mancante: eseguire scripts/build"
  echo "0 passed, 1 failed"; exit 1
fi
out=$(mktemp)
FQ_BUILD_DIR=build "$(node_bin)" --test --test-reporter=tap tests/kit/*.test.mjs >"$out" 2>&1
rc=$?
cat "$out"
node_summary "$out" "$rc"; status=$?
rm -f "$out"
exit $status
