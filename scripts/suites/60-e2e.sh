#!/usr/bin/env bash
# The real installer window end to end (tests/e2e/*.test.mjs): the test build
# build/fenduro-quarn-automation on a private Xvfb display, driven through
# WebKitWebDriver, one driver per window. Screenshots go to build/e2e/.
# Every process started here is ended here, on failure too.
cd "$(dirname "$0")/../.."
root=$(pwd)
. scripts/suites/lib/node-tests.sh
. scripts/lib/xvfb.sh
node=$(node_bin)
build=${FQ_BUILD_DIR:-$root/build}

for need in "$build/fenduro-quarn-automation" "$build/resources/kit.mjs"; do
  if [ ! -e "$need" ]; then echo "manca $need (scripts/build)"; echo "0 passed, 1 failed"; exit 1; fi
done
for prog in Xvfb WebKitWebDriver; do
  if ! command -v "$prog" >/dev/null; then echo "manca $prog (scripts/setup)"; echo "0 passed, 1 failed"; exit 1; fi
done

work=$(mktemp -d)
runner=""
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  # Drivers and installers the tests started, if a test died before ending them.
  if [ -f "$work/pids" ]; then
    while read -r pid; do
      [ -n "$pid" ] || continue
      if grep -qaE 'WebKitWebDriver|fenduro-quarn-automation' "/proc/$pid/cmdline" 2>/dev/null; then
        kill "$pid" 2>/dev/null
      fi
    done <"$work/pids"
  fi
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! xvfb_start; then echo "0 passed, 1 failed"; exit 1; fi
display=$XVFB_DISPLAY

rm -rf "$build/e2e"
out="$work/out"
DISPLAY="$display" FQ_BUILD_DIR="$build" FQ_E2E_PIDS="$work/pids" \
  timeout -k 10 600 "$node" --test --test-concurrency=1 --test-reporter=tap tests/e2e/*.test.mjs >"$out" 2>&1 &
runner=$!
wait "$runner"
rc=$?
runner=""
cat "$out"
echo "screenshots: $build/e2e/"
node_summary "$out" "$rc"
