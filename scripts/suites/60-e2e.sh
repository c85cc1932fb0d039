#!/usr/bin/env bash
# The real installer window end to end (tests/e2e/*.test.mjs): the test build
# build/fenduro-quarn-automation on a private Xvfb display, driven through
# WebKitWebDriver, one driver per window. Screenshots go to build/e2e/.
# Every process started here is ended here, on failure too.
cd "$(dirname "$0")/../.."
root=$(pwd)
. scripts/suites/lib/node-tests.sh
node=$(node_bin)
build=${FQ_BUILD_DIR:-$root/build}

for need in "$build/fenduro-quarn-automation" "$build/resources/kit.mjs"; do
  if [ ! -e "$need" ]; then echo "manca $need (scripts/build)"; echo "0 passed, 1 failed"; exit 1; fi
done
for prog in Xvfb WebKitWebDriver; do
  if ! command -v "$prog" >/dev/null; then echo "manca $prog (scripts/setup)"; echo "0 passed, 1 failed"; exit 1; fi
done

work=$(mktemp -d)
xvfb=""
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
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log"; echo "Xvfb non parte"; echo "0 passed, 1 failed"; exit 1
fi
display=":$(tr -d '[:space:]' <"$work/display")"

rm -rf "$build/e2e"
out="$work/out"
DISPLAY="$display" FQ_BUILD_DIR="$build" FQ_E2E_PIDS="$work/pids" \
  timeout -k 10 290 "$node" --test --test-concurrency=1 --test-reporter=tap tests/e2e/*.test.mjs >"$out" 2>&1 &
runner=$!
wait "$runner"
rc=$?
runner=""
cat "$out"
echo "screenshots: $build/e2e/"
node_summary "$out" "$rc"
