#!/usr/bin/env bash
# Installs what is missing, builds, starts a virtual CORVEX-A board and opens
# Kavrito on it with the bundled example images loaded: press "Program Flash".
# Without a display it runs the same jobs with kavrito-cli instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
build="${KAVRITO_BUILD_DIR:-build}"
board_out=$(mktemp)
"$build/tools/kavrito-board/kavrito-board" --target CORVEX-A --realtime >"$board_out" &
board=$!
trap 'kill $board 2>/dev/null; rm -f "$board_out"' EXIT
for _ in $(seq 50); do [ -s "$board_out" ] && break; sleep 0.1; done
port=$(head -n 1 "$board_out")
echo "Virtual CORVEX-A board on $port"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # A settings folder of its own, so that the demo leaves your settings alone.
  export XDG_CONFIG_HOME="$PWD/$build/demo-config"
  "$build/src/gui/kavrito" --port "$port" examples/blink.hex examples/blink.eep
else
  cli="$build/src/cli/kavrito-cli"
  echo "No display: running the jobs with kavrito-cli."
  for job in "program-flash examples/blink.hex --erase" "verify-flash examples/blink.hex" \
             "program-eeprom examples/blink.eep" "verify-eeprom examples/blink.eep" "erase-eeprom" "erase-flash"; do
    echo; echo "\$ kavrito-cli --target CORVEX-A --port $port $job"
    # shellcheck disable=SC2086
    "$cli" --target CORVEX-A --port "$port" $job || true
  done
fi
