#!/usr/bin/env bash
# Installs what is missing, builds, and checks the bundled example images.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
bin="${KAVRITO_BUILD_DIR:-build}/src/cli/kavrito-cli"
"$bin" targets
echo
"$bin" --target CORVEX-A check --flash examples/blink.hex --eeprom examples/blink.eep
