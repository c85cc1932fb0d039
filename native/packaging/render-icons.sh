#!/usr/bin/env bash
# Renders the application icons from the mark drawn in the page:
#   render-icons.sh MARK.svg OUTDIR
# writes OUTDIR/32x32.png, 128x128.png, 128x128@2x.png (256 x 256),
# icon.icns (16 to 1024 px) and icon.ico (16, 32, 48, 256 px).
set -euo pipefail
svg=$1 out=$2

for tool in rsvg-convert png2icns icotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "icone: manca $tool (pacchetti Debian librsvg2-bin, icnsutils, icoutils: scripts/setup li installa)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 128 256 512 1024; do
  rsvg-convert --width="$size" --height="$size" --format=png --output="$work/$size.png" "$svg"
done

mkdir -p "$out"
cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
# png2icns and icotool chatter on stdout; only failures matter.
png2icns "$work/icon.icns" "$work"/{16,32,128,256,512,1024}.png >/dev/null
icotool --create --output="$work/icon.ico" "$work"/{16,32,48}.png --raw="$work/256.png"
mv "$work/icon.icns" "$work/icon.ico" "$out/"
