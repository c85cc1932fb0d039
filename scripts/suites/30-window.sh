#!/usr/bin/env bash
# The real installer window under Xvfb, and its start-up failure without a
# display. The window check proves a round trip through the command bridge:
# in dry-run mode with QRN_AUTO=installa and no Claude Code, the page reads
# the `ambiente` answer, presses "Installa Claude Code" by itself, and
# `installa_claude` writes its line to the dry-run journal in HOME.
# Usage: scripts/suites/30-window.sh [BUILD-DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/suites/lib/checks.sh
. scripts/lib/xvfb.sh
build=${1:-build}
app=$build/fenduro-quarn

scratch=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  xvfb_stop
  rm -rf "$scratch"
}
trap cleanup EXIT

# ---- Start-up failure: no display at all -------------------------------------
# XDG_RUNTIME_DIR is set as in any login session; without it GLib itself
# creates an empty ~/.cache while the display is being looked for.
mkdir -p "$scratch/nohome" "$scratch/run"; chmod 700 "$scratch/run"
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/nohome" \
   XDG_RUNTIME_DIR="$scratch/run" QRN_INSTALLER_DRY_RUN=1 "$OLDPWD/$app" \
   >"$scratch/out" 2>"$scratch/err") 2>/dev/null  # (the shell's own "Aborted" notice)
rc=$?
check "no display: ends by SIGABRT (status $rc)" [ "$rc" -eq 134 ]
one_startup_line() {
  [ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q "^errore nell'avvio dell'app: ." "$scratch/err" ||
    { cat "$scratch/err"; return 1; }
}
check "no display: stderr is the one start-up line" one_startup_line
check "no display: nothing on stdout" [ ! -s "$scratch/out" ]
check "no display: nothing written in HOME" [ -z "$(ls -A "$scratch/nohome")" ]

# ---- The window ----------------------------------------------------------------
if ! xvfb_start; then ko "Xvfb starts"; summary; exit; fi
display=$XVFB_DISPLAY

home="$scratch/home"; mkdir -p "$home"
journal="$home/installer-stub.log"
DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$scratch/run" PATH=/usr/bin:/bin \
  QRN_INSTALLER_DRY_RUN=1 QRN_AUTO=installa QRN_NASCONDI=claude,node \
  "$app" >"$scratch/app.out" 2>"$scratch/app.err" &
pid=$!

window=""
for _ in $(seq 100); do
  window=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Fenduro QUARN$' 2>/dev/null | head -1)
  [ -n "$window" ] && break; sleep 0.1
done
check "a visible window titled \"Fenduro QUARN\"" [ -n "$window" ]
geometry=$(DISPLAY="$display" xdotool getwindowgeometry "$window" 2>/dev/null)
check "window is 1000x680" grep -q "Geometry: 1000x680" <<<"$geometry"
check "window is centred on the 1280x800 screen" grep -q "Position: 140,60" <<<"$geometry"

for _ in $(seq 150); do [ -s "$journal" ] && break; sleep 0.1; done
journal_lines=$(grep -c 'AVREBBE ESEGUITO: /usr/bin/curl --proto =https .* -o <file temporaneo> .*/install.sh e, solo a scaricamento completo, /bin/bash <file temporaneo> con HOME=' "$journal" 2>/dev/null)
check "page -> ambiente -> installa_claude: one journal line" [ "$journal_lines" = 1 ]
sleep 4  # the page animates its card in before the picture
# (import without a window would wait for a click on one)
rm -f "$build/window-check.png"
[ -n "$window" ] && DISPLAY="$display" timeout 30 import -window "$window" "$build/window-check.png" 2>/dev/null
check "screenshot saved to $build/window-check.png" [ -s "$build/window-check.png" ]
# A window that paints nothing is one flat colour (two with the cursor); the
# page has gradients, text and the orbit. No renderer variable is set here:
# the window chooses its own, as for a user.
colours=$(convert "$build/window-check.png" -format %k info: 2>/dev/null)
check "the window paints the page ($colours colours)" [ "${colours:-0}" -ge 64 ]

# The window's close button (WM_DELETE_WINDOW) ends the process with status 0.
DISPLAY="$display" "$build/tools/close_window" "$window"
status=""
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
  sleep 0.1
done
[ -n "$status" ] && pid=""
check "closing the window exits with status 0 (status ${status:-still running})" [ "$status" = 0 ]
silent() { [ ! -s "$scratch/app.out" ] && [ ! -s "$scratch/app.err" ] || { head -5 "$scratch/app.out" "$scratch/app.err"; return 1; }; }
check "nothing written outside the window: stdout and stderr empty" silent

# ---- No light flash at start ---------------------------------------------------
# What the screen shows of the window from the moment it is mapped until the
# page has painted, sampled every few milliseconds: the window's and the
# view's own backgrounds are the page's dark colour, so no frame is light
# (a light one is one where more than a fifth of the window is).
home2="$scratch/home2"; mkdir -p "$home2"
DISPLAY="$display" HOME="$home2" XDG_RUNTIME_DIR="$scratch/run" PATH=/usr/bin:/bin QRN_INSTALLER_DRY_RUN=1 \
  "$build/tools/frame_probe" 4 "$app" >"$scratch/frames" 2>"$scratch/frames.err"
frames=$(grep -c '^frame ' "$scratch/frames")
light=$(awk '$1 == "frame" && $3 > 0.2' "$scratch/frames" | wc -l)
first_light=$(awk '$1 == "frame" && $3 > 0.2 { print $2 " ms"; exit }' "$scratch/frames")
check "the window is sampled from its first map ($frames frames in 4 s)" [ "$frames" -ge 40 ]
check "no light frame while the page loads (${light} light${first_light:+, the first at $first_light})" [ "$light" -eq 0 ]
# The samples run on past the page's first paint: their last frame shows the
# page, not the plain background it started on.
painted() { awk '$1 == "frame" { last = $4 } END { exit !(last > 18) }' "$scratch/frames"; }
check "the sampled frames reach the painted page" painted

summary
