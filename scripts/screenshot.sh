#!/usr/bin/env bash
# Takes docs/screenshot.png: Kavrito under Xvfb on a virtual board, the
# example images copied to ~/blink and loaded, after a successful "Program
# Flash". Needs xvfb, xdotool, x11-utils and imagemagick (installed here).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
for p in xvfb xauth x11-utils xdotool imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
build="$PWD/${KAVRITO_BUILD_DIR:-build}"
out="$PWD/docs/screenshot.png"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$HOME/blink"
cp examples/blink.hex examples/blink.eep "$HOME/blink/"
"$build/tools/kavrito-board/kavrito-board" --target CORVEX-A --realtime >"$work/board" &
for _ in $(seq 50); do [ -s "$work/board" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/board")
cd "$HOME/blink"
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
  '$build/src/gui/kavrito' --port '$port' blink.hex blink.eep &
  sleep 5
  window=\$(xdotool search --onlyvisible --name '^Kavrito\$' | head -n 1)
  button=\$(xdotool getwindowgeometry \"\$window\" | awk '/Position/ {split(\$2, p, \",\"); print p[1] + 853, p[2] + 467}')
  xdotool mousemove \$button click 1
  sleep 4
  geometry=\$(xwininfo -root -tree | awk '/\"Kavrito\": \(/ {print \$(NF-1); exit}')
  import -window root -crop \"\$geometry\" +repage '$out'
  kill %1"
echo "docs/screenshot.png written"
