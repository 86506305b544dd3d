#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Kavrito
# need. Installs nothing, and calls neither apt-get nor sudo, when they are all
# present.
set -euo pipefail

# Real package names only: dpkg-query never reports a virtual name (such as
# libqt6serialport6-dev, which qt6-serialport-dev provides) as installed, so
# one would send every run to apt-get.
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgcc-12-dev
  clang-14 libclang-rt-14-dev
  # glibc's symbols: ThreadSanitizer names glibc's functions with them, and
  # scripts/tsan.supp matches one of those names.
  libc6-dbg
  man-db groff-base bash-completion
  # The network serial server the network link's tests run against.
  ser2net
  # A private session bus for the tests of the window's task-bar progress
  # and notifications.
  dbus-daemon
  appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
