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
# --shortcuts: what the two opt-in ways to send less save, for CORVEX-A and
#   CORVEX-F unless rows are given, once without an adapter and once for each
#   of LATENCIES (default here "1 16"). Two images per target: "full" (data in
#   every page) and "padded" (the whole area, about 20% real data at its start
#   and 0xFF after it, as `srec_cat -fill 0xFF` leaves it). Per image, on one
#   board: the normal program + verify, then --skip-unchanged with the same
#   image ("unchanged") and with one byte changed ("1 byte"); on a fresh board
#   --erase --skip-blank ("blank"). Each time is also given as a ratio to the
#   normal job of the same image in the same run, and the pages each job wrote
#   (B frames, counted from the board's trace) are checked: none for
#   "unchanged", one erase row for "1 byte". With RUNS, each time is the
#   fastest of its RUNS runs.
# --ports N: several boards at once (kavrito-cli with --port given N times),
#   for CORVEX-A unless rows are given: program + verify of the full image on
#   one board, then on N boards at once, each on its own virtual board; the
#   ratio is N boards' time over one board's.
# Each run happens RUNS times (default 1) and the fastest is shown: a shared
# machine only ever adds time.
# Usage: bench/program_realtime.sh [--latency|--shortcuts|--ports N] [ROWS...]   (KAVRITO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
runs="${RUNS:-1}"
cli="$build/src/cli/kavrito-cli"
board="$build/tools/kavrito-board/kavrito-board"
mode=targets
if [ "${1:-}" = "--latency" ] || [ "${1:-}" = "--shortcuts" ]; then
  mode=${1#--}
  shift
elif [ "${1:-}" = "--ports" ]; then
  mode=ports
  boards_at_once=${2:?--ports needs the number of boards}
  shift 2
fi
rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  case $mode in
  # Every row of the target table, as kavrito-cli lists them.
  targets) mapfile -t rows < <("$cli" targets | awk 'NR > 1 { print $1 }') ;;
  ports) rows=(0) ;;
  *) rows=(0 5) ;;
  esac
fi
if [ "$mode" = shortcuts ]; then default_latencies="1 16"; else default_latencies="16 2 1"; fi
read -r -a latencies <<< "${LATENCIES:-$default_latencies}"
work=$(mktemp -d)
board_pid=""
port_pids=()
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  for pid in "${port_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# make_hex FIRST LAST FILE [DATA_LAST [CHANGED]]
# shellcheck source=bench/hex_image.sh
source bench/hex_image.sh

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

# Starts a realtime board for ROW with the given options; sets board_pid and dev.
start_board() { # row board-options...
  local row=$1
  shift
  "$board" --target "$row" --realtime --trace "$work/trace.txt" "$@" > "$work/board.out" 2>/dev/null &
  board_pid=$!
  for _ in $(seq 100); do [ -s "$work/board.out" ] && break; sleep 0.05; done
  dev=$(head -n 1 "$work/board.out")
}

stop_board() {
  kill -INT "$board_pid"; wait "$board_pid" 2>/dev/null || true; board_pid=""
}

# Runs kavrito-cli against the board; prints the seconds it took.
timed_job() { # row cli-args...
  local row=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  "$cli" --target "$row" --port "$dev" "$@" > "$work/out.txt" 2>&1 \
    || { echo "row $row ($*): job failed" >&2; cat "$work/out.txt" >&2; exit 1; }
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# The pages each job of the last board's trace wrote (B frames), one number
# per job; a job runs from its identify request to its start request.
written_per_job() {
  awk '$2 == "S" && !open { job++; open = 1; b[job] = 0 }
       $2 == "B" { b[job]++ }
       $2 == "E" { open = 0 }
       END { for (j = 1; j <= job; j++) printf "%d ", b[j] }' "$work/trace.txt"
}

# One image on one target: "normal unchanged onebyte blank" seconds, then
# the pages written by the last three.
shortcut_runs() { # row image changed-image board-options...
  local row=$1 image=$2 changed=$3
  shift 3
  local normal unchanged onebyte blank w1 w2
  start_board "$row" "$@"
  normal=$(timed_job "$row" program-flash "$image")
  unchanged=$(timed_job "$row" program-flash "$image" --skip-unchanged)
  onebyte=$(timed_job "$row" program-flash "$changed" --skip-unchanged)
  stop_board
  read -r _ w1 w2 <<< "$(written_per_job)"
  start_board "$row" "$@"
  blank=$(timed_job "$row" program-flash "$image" --erase --skip-blank)
  stop_board
  echo "$normal $unchanged $onebyte $blank $w1 $w2 $(written_per_job)"
}

shortcuts_main() {
  printf '%-9s %-7s %5s %7s %10s %10s %6s %10s %6s %10s %6s %9s\n' target image pages adapter "normal [s]" \
    "unchanged" ratio "1 byte" ratio "blank" ratio "written"
  "$cli" targets | tail -n +2 | while read -r row module _ start end page rowpages _ _; do
    case " ${rows[*]} " in *" $row "*) ;; *) continue ;; esac
    local first=$((start)) last=$((end))
    local pages=$(( (last - first + 1) / page ))
    # About a fifth of the pages hold real data; the byte that changes sits in
    # the middle of it.
    local data_last=$(( first + (pages / 5) * page - 1 ))
    local middle=$(( first + (pages / 10) * page + 5 ))
    make_hex "$first" "$last" "$work/full.hex"
    make_hex "$first" "$last" "$work/full1.hex" "$last" "$middle"
    make_hex "$first" "$last" "$work/padded.hex" "$data_last"
    make_hex "$first" "$last" "$work/padded1.hex" "$data_last" "$middle"
    local image adapter
    for image in full padded; do
      for adapter in 0 "${latencies[@]}"; do
        local options=()
        [ "$adapter" != 0 ] && options=(--adapter-latency "$adapter")
        local normal unchanged onebyte blank w_unchanged w_onebyte w_blank best=""
        for _ in $(seq "$runs"); do
          best=$(awk -v a="$best" -v b="$(shortcut_runs "$row" "$work/$image.hex" "$work/${image}1.hex" "${options[@]}")" '
            BEGIN { n = split(b, y); if (split(a, x) == 0) { print b; exit }
                    for (i = 1; i <= n; i++) printf "%s ", (i <= 4 && x[i] + 0 < y[i] + 0) ? x[i] : y[i]; print "" }')
        done
        read -r normal unchanged onebyte blank w_unchanged w_onebyte w_blank <<< "$best"
        if [ "$w_unchanged" != 0 ] || [ "$w_onebyte" != "$rowpages" ]; then
          echo "row $row $image: wrote $w_unchanged pages unchanged and $w_onebyte for one byte (row: $rowpages)" >&2
          exit 1
        fi
        local label=direct
        [ "$adapter" != 0 ] && label="${adapter} ms"
        awk -v m="$module" -v i="$image" -v p="$pages" -v a="$label" -v n="$normal" -v u="$unchanged" \
          -v o="$onebyte" -v b="$blank" -v w="$w_unchanged/$w_onebyte/$w_blank" 'BEGIN {
            printf "%-9s %-7s %5d %7s %10.3f %10.3f %6.3f %10.3f %6.3f %10.3f %6.3f %9s\n",
              m, i, p, a, n, u, u / n, o, o / n, b, b / n, w }'
      done
    done
  done
}

# Programs $work/full.hex on COUNT fresh boards at once; prints the seconds.
boards_at_once_run() { # row count
  local row=$1 count=$2 i ports=()
  port_pids=()
  for i in $(seq "$count"); do
    "$board" --target "$row" --realtime > "$work/board$i.out" 2>/dev/null &
    port_pids+=($!)
  done
  for i in $(seq "$count"); do
    for _ in $(seq 100); do [ -s "$work/board$i.out" ] && break; sleep 0.05; done
    ports+=(--port "$(head -n 1 "$work/board$i.out")")
  done
  local t0 t1
  t0=$(date +%s%N)
  "$cli" --target "$row" "${ports[@]}" program-flash "$work/full.hex" > "$work/out.txt" 2>&1 \
    || { echo "row $row ($count boards): job failed" >&2; cat "$work/out.txt" >&2; exit 1; }
  t1=$(date +%s%N)
  for i in "${port_pids[@]}"; do kill -INT "$i"; wait "$i" 2>/dev/null || true; done
  port_pids=()
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ports_main() {
  printf '%-9s %6s %10s %12s %7s\n' target pages "1 board [s]" "$boards_at_once boards [s]" ratio
  "$cli" targets | tail -n +2 | while read -r row module _ start end page _ _ _; do
    case " ${rows[*]} " in *" $row "*) ;; *) continue ;; esac
    local first=$((start)) last=$((end)) one="" many="" t
    make_hex "$first" "$last" "$work/full.hex"
    for _ in $(seq "$runs"); do
      t=$(boards_at_once_run "$row" 1)
      if [ -z "$one" ] || awk -v a="$t" -v b="$one" 'BEGIN { exit !(a + 0 < b + 0) }'; then one=$t; fi
      t=$(boards_at_once_run "$row" "$boards_at_once")
      if [ -z "$many" ] || awk -v a="$t" -v b="$many" 'BEGIN { exit !(a + 0 < b + 0) }'; then many=$t; fi
    done
    awk -v m="$module" -v p=$(( (last - first + 1) / page )) -v o="$one" -v n="$many" \
      'BEGIN { printf "%-9s %6d %10.3f %12.3f %7.3f\n", m, p, o, n, n / o }'
  done
}

if [ "$mode" = shortcuts ]; then
  shortcuts_main
  exit 0
fi
if [ "$mode" = ports ]; then
  ports_main
  exit 0
fi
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
