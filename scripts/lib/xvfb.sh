# Starting a private virtual display, the one way every script does it: Xvfb
# picks a free display itself and writes its number when it accepts
# connections (-displayfd), so no number is guessed and nothing is polled.
#
#   xvfb_start    starts it; sets XVFB_DISPLAY (":N") and XVFB_PID, or says
#                 why it failed and returns 1
#   xvfb_stop     ends it (safe to call twice, or when it never started)

xvfb_start() {
  local dir
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
  XVFB_PID=$!
  local _
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "Xvfb non parte:" >&2
    cat "$dir/log" >&2
    rm -rf "$dir"
    xvfb_stop
    return 1
  fi
  XVFB_DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
  rm -rf "$dir"
}

xvfb_stop() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
  return 0
}
