#!/usr/bin/env bash
# Times `kavrito-cli check` on a full ATmega2560 flash image against
# `srec_cat FILE -intel -o /dev/null -binary` on the same file, side by side,
# and reports the peak resident memory of a check on an image at 0x3FFFF0.
# Needs the packages srecord and time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
cli="$build/src/cli/kavrito-cli"
runs="${RUNS:-30}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 0x3F000 bytes: the whole application area of the ATmega2560, 16 bytes per record.
srec_cat -generate 0 0x3F000 -repeat-string "Kavrito benchmark image " \
  -o "$work/full.hex" -intel -line-length=44 -address-length=4
# One record at the top of the address space (0x3FFFF0 lies beyond every flash).
printf ':020000040003F7\n:10FFF000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n' > "$work/wide.hex"

median_ms() { # command...
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

echo "image: $(wc -c < "$work/full.hex") bytes of HEX text, $(grep -c '^:10' "$work/full.hex") data records"
k=$(median_ms env LC_ALL=C "$cli" --target CORVEX-B check --flash "$work/full.hex")
s=$(median_ms srec_cat "$work/full.hex" -intel -o /dev/null -binary)
echo "median of $runs runs: kavrito-cli check ${k} ms, srec_cat ${s} ms"
env LC_ALL=C "$cli" --target CORVEX-B check --flash "$work/full.hex" | tail -2

rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "peak RSS, check of the full image: $(rss "$cli" --target CORVEX-B check --flash "$work/full.hex") KiB"
echo "peak RSS, check of an image at 0x3FFFF0: $(rss "$cli" --target CORVEX-B check --flash "$work/wide.hex") KiB"
