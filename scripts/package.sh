#!/usr/bin/env bash
# Builds the Debian packages kavrito-cli and kavrito from this tree (with
# uncommitted changes) and checks them with lintian. The packages, the
# .changes file and lintian's report end up in build/packages/.
#   scripts/package.sh                        # with the test suite
#   DEB_BUILD_OPTIONS=nocheck scripts/package.sh   # without it
set -euo pipefail
cd "$(dirname "$0")/.."

# The packaging tools, installed like scripts/install-deps.sh does; the
# build dependencies themselves are checked by dpkg-buildpackage.
tools=(debhelper dpkg-dev lintian appstream desktop-file-utils)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
scripts/install-deps.sh

version=$(dpkg-parsechangelog -S Version)
out=build/packages
src="$out/kavrito-$version"
rm -rf "$out"
mkdir -p "$src"
# A copy of the tracked and new files, so that neither the source tree nor
# its parent folder collects build output.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src"

(cd "$src" && dpkg-buildpackage -us -uc -b)

changes=$(ls "$out"/kavrito_"${version}"_*.changes)
for deb in "$out"/*.deb; do
  echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version):"
  for field in Depends Recommends Suggests; do
    value=$(dpkg-deb -f "$deb" "$field")
    [ -n "$value" ] && echo "  $field: $value"
  done
done
echo "lintian $(lintian --version | awk '{print $2}') on $changes:"
# Every package of the build (the .debs, their -dbgsym packages and the
# .buildinfo); a warning fails like an error.
lintian --info --fail-on error,warning "$changes" | tee "$out/lintian.txt"
echo "lintian: clean"
