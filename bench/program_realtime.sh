#!/usr/bin/env bash
# Programs and verifies a full flash image (data in every application page) on
# each of the six targets against `kavrito-board --realtime`, and compares the
# time with the least the wire allows:
#   bytes both ways at 25000 bytes/s + 20 ms per written flash page,
# for one identify exchange, per page an address exchange, a write block and a
# read block, and the application start.
# "run" is the whole kavrito-cli command (process start, image check and the
# 100 ms settle pause before connecting included); "wire" is what the board saw
# from the identify request to the start request, plus those two frames' bytes.
# Each target runs RUNS times (default 1) and the fastest run is shown: a
# shared machine only ever adds time.
# Usage: bench/program_realtime.sh [ROWS...]   (KAVRITO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
runs="${RUNS:-1}"
cli="$build/src/cli/kavrito-cli"
board="$build/tools/kavrito-board/kavrito-board"
rows=("$@")
[ ${#rows[@]} -eq 0 ] && rows=(0 1 2 3 4 5)
work=$(mktemp -d)
board_pid=""
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Intel HEX of FIRST..LAST (inclusive), 16 bytes per record, no byte 0xFF.
make_hex() { # first last file
  awk -v first="$1" -v last="$2" 'BEGIN {
    upper = -1
    for (a = first; a <= last; a += 16) {
      u = int(a / 65536)
      if (u != upper) {
        upper = u
        s = 2 + 4 + int(u / 256) + u % 256
        printf ":02000004%04X%02X\n", u, (256 - s % 256) % 256
      }
      n = last - a + 1; if (n > 16) n = 16
      lo = a % 65536
      s = n + int(lo / 256) + lo % 256
      line = sprintf(":%02X%04X00", n, lo)
      for (i = 0; i < n; i++) { b = ((a + i) * 31 + 7) % 251; s += b; line = line sprintf("%02X", b) }
      printf "%s%02X\n", line, (256 - s % 256) % 256
    }
    print ":00000001FF"
  }' > "$3"
}

printf '%-9s %6s %5s %10s %10s %7s %10s %7s\n' target pages page "min [s]" "run [s]" ratio "wire [s]" ratio
"$cli" targets | tail -n +2 | while read -r row module _ start end page _ _ _; do
  case " ${rows[*]} " in *" $row "*) ;; *) continue ;; esac
  first=$((start)); last=$((end))
  pages=$(( (last - first + 1) / page ))
  make_hex "$first" "$last" "$work/full.hex"

  best=""
  for _ in $(seq "$runs"); do
    "$board" --target "$row" --realtime --trace "$work/trace.txt" > "$work/board.out" 2>/dev/null &
    board_pid=$!
    for _ in $(seq 100); do [ -s "$work/board.out" ] && break; sleep 0.05; done
    dev=$(head -n 1 "$work/board.out")

    t0=$(date +%s%N)
    "$cli" --target "$row" --port "$dev" program-flash "$work/full.hex" > "$work/out.txt" 2>&1 \
      || { echo "$module: job failed"; cat "$work/out.txt"; exit 1; }
    t1=$(date +%s%N)
    kill -INT "$board_pid"; wait "$board_pid" 2>/dev/null || true; board_pid=""

    line=$(awk -v pages="$pages" -v page="$page" -v run_ns=$((t1 - t0)) -v module="$module" '
      $2 == "S" && first == "" { first = $1 }
      $2 == "E" { last = $1 }
      END {
        bytes = (2 + 256) + pages * ((5 + 1) + (5 + page + 1)) + pages * ((5 + 1) + (5 + page)) + (2 + 1)
        min = bytes / 25000 + pages * 0.020
        run = run_ns / 1e9
        wire = (last - first) / 1000 + (2 + 1) / 25000
        printf "%-9s %6d %5d %10.3f %10.3f %7.4f %10.3f %7.4f\n", module, pages, page, min, run, run / min, wire, wire / min
      }' "$work/trace.txt")
    if [ -z "$best" ] || awk -v a="$(echo "$line" | awk '{print $5}')" -v b="$(echo "$best" | awk '{print $5}')" \
      'BEGIN { exit !(a + 0 < b + 0) }'; then
      best=$line
    fi
  done
  echo "$best"
done
