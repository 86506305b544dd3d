#!/usr/bin/env bash
# Programs and verifies a full flash image (data in every application page)
# against `kavrito-board --realtime`, and compares the time with the least the
# wire allows:
#   bytes both ways at 25000 bytes/s + 20 ms per written flash page,
# for one identify exchange, per page an address exchange, a write block and a
# read block, and the application start.
#
# Default: each target once.
#   "run" is the whole kavrito-cli command (process start, image check and the
#   100 ms settle pause before connecting included); "wire" is what the board
#   saw from the identify request to the start request, plus those two frames'
#   bytes.
# --latency: the cost of a USB adapter that holds short answers for its latency
#   timer (`kavrito-board --adapter-latency MS`), for CORVEX-F and CORVEX-A
#   unless rows are given: "direct" has no adapter (a board's own USB or a
#   plain UART); 16 ms is an FTDI adapter's default and what a port gets when
#   its driver refuses the low-latency request; 1 ms is what the low-latency
#   request sets an FTDI adapter to. A pseudo-terminal cannot take that
#   request, so the board emulates each setting instead. LATENCIES overrides
#   the columns (default "16 2 1").
# Each run happens RUNS times (default 1) and the fastest is shown: a shared
# machine only ever adds time.
# Usage: bench/program_realtime.sh [--latency] [ROWS...]   (KAVRITO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
runs="${RUNS:-1}"
cli="$build/src/cli/kavrito-cli"
board="$build/tools/kavrito-board/kavrito-board"
mode=targets
if [ "${1:-}" = "--latency" ]; then
  mode=latency
  shift
fi
rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  if [ "$mode" = latency ]; then rows=(5 0); else rows=(0 1 2 3 4 5); fi
fi
read -r -a latencies <<< "${LATENCIES:-16 2 1}"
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

# The least the wire allows for PAGES pages of PAGE bytes, in seconds.
wire_minimum() { # pages page
  awk -v pages="$1" -v page="$2" 'BEGIN {
    bytes = (2 + 256) + pages * ((5 + 1) + (5 + page + 1)) + pages * ((5 + 1) + (5 + page)) + (2 + 1)
    printf "%.3f", bytes / 25000 + pages * 0.020
  }'
}

# Programs $work/full.hex on a fresh board; prints "run_seconds wire_seconds".
run_once() { # row board-options...
  local row=$1
  shift
  "$board" --target "$row" --realtime --trace "$work/trace.txt" "$@" > "$work/board.out" 2>/dev/null &
  board_pid=$!
  for _ in $(seq 100); do [ -s "$work/board.out" ] && break; sleep 0.05; done
  local dev
  dev=$(head -n 1 "$work/board.out")
  local t0 t1
  t0=$(date +%s%N)
  "$cli" --target "$row" --port "$dev" program-flash "$work/full.hex" > "$work/out.txt" 2>&1 \
    || { echo "row $row ($*): job failed" >&2; cat "$work/out.txt" >&2; exit 1; }
  t1=$(date +%s%N)
  kill -INT "$board_pid"; wait "$board_pid" 2>/dev/null || true; board_pid=""
  awk -v run_ns=$((t1 - t0)) '
    $2 == "S" && first == "" { first = $1 }
    $2 == "E" { last = $1 }
    END { printf "%.3f %.3f\n", run_ns / 1e9, (last - first) / 1000 + (2 + 1) / 25000 }' "$work/trace.txt"
}

# The fastest of RUNS runs: "run_seconds wire_seconds".
best_of() { # row board-options...
  local best="" line
  for _ in $(seq "$runs"); do
    line=$(run_once "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a + 0 < b + 0) }'; then
      best=$line
    fi
  done
  echo "$best"
}

if [ "$mode" = targets ]; then
  printf '%-9s %6s %5s %10s %10s %7s %10s %7s\n' target pages page "min [s]" "run [s]" ratio "wire [s]" ratio
else
  printf '%-9s %6s %5s %9s %10s' target pages page "min [s]" "direct [s]"
  for l in "${latencies[@]}"; do printf ' %10s' "$l ms [s]"; done
  printf '\n'
fi
"$cli" targets | tail -n +2 | while read -r row module _ start end page _ _ _; do
  case " ${rows[*]} " in *" $row "*) ;; *) continue ;; esac
  first=$((start)); last=$((end))
  pages=$(( (last - first + 1) / page ))
  make_hex "$first" "$last" "$work/full.hex"
  min=$(wire_minimum "$pages" "$page")
  if [ "$mode" = targets ]; then
    read -r run wire <<< "$(best_of "$row")"
    awk -v m="$module" -v p="$pages" -v s="$page" -v min="$min" -v run="$run" -v wire="$wire" \
      'BEGIN { printf "%-9s %6d %5d %10.3f %10.3f %7.4f %10.3f %7.4f\n", m, p, s, min, run, run / min, wire, wire / min }'
  else
    read -r run _ <<< "$(best_of "$row")"
    printf '%-9s %6d %5d %9.3f %10.3f' "$module" "$pages" "$page" "$min" "$run"
    for l in "${latencies[@]}"; do
      read -r run _ <<< "$(best_of "$row" --adapter-latency "$l")"
      printf ' %10.3f' "$run"
    done
    printf '\n'
  fi
done
