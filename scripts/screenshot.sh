#!/usr/bin/env bash
# Takes docs/screenshot.png: Kavrito under Xvfb on a virtual board with the
# example images loaded. Needs xvfb, x11-apps and imagemagick (installed here).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in xvfb xauth x11-apps imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
build="${KAVRITO_BUILD_DIR:-build}"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
"$build/tools/kavrito-board/kavrito-board" --target CORVEX-A >"$work/board" &
for _ in $(seq 50); do [ -s "$work/board" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/board")
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
  '$build/src/gui/kavrito' --port '$port' examples/blink.hex examples/blink.eep &
  sleep 5
  geometry=\$(xwininfo -root -tree | awk '/\"Kavrito\": \(/ {print \$(NF-1); exit}')
  xwd -silent -root | convert xwd:- -crop \"\$geometry\" +repage png:docs/screenshot.png
  kill %1"
echo "docs/screenshot.png written"
