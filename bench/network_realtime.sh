#!/usr/bin/env bash
# What a board on another machine costs: program + verify of a full flash
# image (data in every application page) on `kavrito-board --realtime`, as a
# whole kavrito-cli command, once on the board's pseudo-terminal and once per
# network column through the real ser2net on loopback; each network time is
# also given as its ratio to the direct time of the same run.
#   direct    the board's pseudo-terminal
#   rfc2217   ser2net's telnet(rfc2217),tcp(nodelay) accepter, chardelay off
#   socket    ser2net's tcp(nodelay) accepter, chardelay off (socket://)
#   default   telnet(rfc2217),tcp with ser2net's default options
#   rtt1      rfc2217 behind tcp_delay: 1 ms more round trip (a wired LAN)
#   rtt5      rfc2217 behind tcp_delay: 5 ms more round trip
# COLUMNS_RUN picks the columns (default "direct rfc2217 socket rtt1 rtt5";
# "default" is left out unless named: it takes twice as long). Default rows:
# CORVEX-F and CORVEX-A (5 0).
# --ports N: N boards at once on one ser2net (N rfc2217 accepters), for
#   CORVEX-A unless rows are given: one board through ser2net, then N at once
#   (kavrito-cli with --port given N times); the ratio is N boards' time over
#   one board's.
# Every measurement starts a fresh board (and ser2net); the columns take
# turns, RUNS times (default 1), and the fastest of each counts: a shared
# machine only ever adds time.
# Usage: bench/network_realtime.sh [--ports N] [ROWS...]   (KAVRITO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
runs="${RUNS:-1}"
cli="$build/src/cli/kavrito-cli"
board="$build/tools/kavrito-board/kavrito-board"
delay="$build/bench/tcp_delay"
ser2net="$(command -v ser2net || echo /usr/sbin/ser2net)"
[ -x "$ser2net" ] || { echo "ser2net is not installed (scripts/install-deps.sh)" >&2; exit 1; }
read -r -a columns <<< "${COLUMNS_RUN:-direct rfc2217 socket rtt1 rtt5}"
boards_at_once=0
if [ "${1:-}" = "--ports" ]; then
  boards_at_once=${2:?--ports needs the number of boards}
  shift 2
fi
rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  if [ "$boards_at_once" -gt 0 ]; then rows=(0); else rows=(5 0); fi
fi
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" HOME="$work"

# make_hex FIRST LAST FILE: data in every byte, none of it 0xFF.
# shellcheck source=bench/hex_image.sh
source bench/hex_image.sh

# True while something listens on PORT (the kernel's table: a connection to
# find out would make ser2net open its device).
listening() { # port
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    listening "$p" || { echo "$p"; return; }
  done
}

wait_listening() { # port
  for _ in $(seq 500); do listening "$1" && return 0; sleep 0.01; done
  echo "nothing listens on port $1" >&2
  cat "$work/ser2net.log" >&2 2>/dev/null || true
  exit 1
}

# Starts a realtime board of ROW; sets dev to its pseudo-terminal.
start_board() { # row index
  rm -f "$work/board$2.out"
  "$board" --target "$1" --realtime < /dev/null > "$work/board$2.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/board$2.out" ] && break; sleep 0.05; done
  dev=$(head -n 1 "$work/board$2.out")
}

# Starts ser2net with one accepter per "KIND PORT DEVICE" argument triple;
# KIND is rfc2217, socket or default.
start_ser2net() {
  local yaml="$work/ser2net.yaml" i=0
  : > "$yaml"
  while [ $# -gt 0 ]; do
    local kind=$1 port=$2 device=$3
    shift 3
    local accepter="telnet(rfc2217),tcp(nodelay)" options=yes
    [ "$kind" = socket ] && accepter="tcp(nodelay)"
    [ "$kind" = default ] && { accepter="telnet(rfc2217),tcp"; options=no; }
    {
      echo "connection: &port$i"
      echo "    accepter: $accepter,127.0.0.1,$port"
      echo "    connector: serialdev,$device,250000n81,local"
      if [ "$options" = yes ]; then
        echo "    options:"
        echo "      kickolduser: true"
        echo "      chardelay: false"
      fi
    } >> "$yaml"
    i=$((i + 1))
  done
  "$ser2net" -n -d -u -c "$yaml" < /dev/null > "$work/ser2net.log" 2>&1 &
  pids+=($!)
}

# The whole kavrito-cli command; sets seconds.
timed_job() { # row ports...
  local row=$1
  shift
  local args=() p t0 t1
  for p in "$@"; do args+=(--port "$p"); done
  t0=$(date +%s%N)
  "$cli" --target "$row" "${args[@]}" program-flash "$work/full.hex" < /dev/null > "$work/out.txt" 2>&1 \
    || { echo "row $row on $*: job failed" >&2; cat "$work/out.txt" >&2; exit 1; }
  t1=$(date +%s%N)
  seconds=$(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }')
}

# One column on a fresh board; sets seconds.
measure() { # column row
  local column=$1 row=$2 port forward
  start_board "$row" 0
  port=$(free_port)
  case $column in
  direct) timed_job "$row" "$dev" ;;
  rfc2217 | default)
    start_ser2net "$column" "$port" "$dev"
    wait_listening "$port"
    timed_job "$row" "rfc2217://127.0.0.1:$port" ;;
  socket)
    start_ser2net socket "$port" "$dev"
    wait_listening "$port"
    timed_job "$row" "socket://127.0.0.1:$port" ;;
  rtt*)
    start_ser2net rfc2217 "$port" "$dev"
    wait_listening "$port"
    forward=$(free_port)
    "$delay" "$forward" "$port" "$(( ${column#rtt} * 1000 ))" < /dev/null > "$work/delay.out" &
    pids+=($!)
    wait_listening "$forward"
    timed_job "$row" "rfc2217://127.0.0.1:$forward" ;;
  *) echo "unknown column $column" >&2; exit 1 ;;
  esac
  cleanup
}

# COUNT boards at once on one ser2net; sets seconds.
boards_at_once_run() { # row count
  local row=$1 count=$2 i port triples=() urls=()
  for i in $(seq "$count"); do
    start_board "$row" "$i"
    port=$(free_port)
    triples+=(rfc2217 "$port" "$dev")
    urls+=("rfc2217://127.0.0.1:$port")
  done
  start_ser2net "${triples[@]}"
  for ((i = 1; i < ${#triples[@]}; i += 3)); do wait_listening "${triples[$i]}"; done
  timed_job "$row" "${urls[@]}"
  cleanup
}

# The smaller of two numbers; the second when the first is empty.
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

while read -r row module _ start end page _ _ _; do
  case " ${rows[*]} " in *" $row "*) ;; *) continue ;; esac
  make_hex $((start)) $((end)) "$work/full.hex"
  pages=$(( (end - start + 1) / page ))
  if [ "$boards_at_once" -gt 0 ]; then
    one="" many=""
    for _ in $(seq "$runs"); do
      boards_at_once_run "$row" 1
      one=$(least "$one" "$seconds")
      boards_at_once_run "$row" "$boards_at_once"
      many=$(least "$many" "$seconds")
    done
    [ -z "${headed:-}" ] && printf '%-9s %6s %12s %14s %7s\n' target pages "1 board [s]" "$boards_at_once boards [s]" ratio
    headed=yes
    awk -v m="$module" -v p="$pages" -v o="$one" -v n="$many" \
      'BEGIN { printf "%-9s %6d %12.3f %14.3f %7.3f\n", m, p, o, n, n / o }'
    continue
  fi
  declare -A best=()
  for _ in $(seq "$runs"); do
    for c in "${columns[@]}"; do
      measure "$c" "$row"
      best[$c]=$(least "${best[$c]:-}" "$seconds")
    done
  done
  line=$(printf '%-9s %6d' "$module" "$pages")
  header=$(printf '%-9s %6s' target pages)
  for c in "${columns[@]}"; do
    header+=$(printf ' %9s' "$c [s]")
    line+=$(printf ' %9.3f' "${best[$c]}")
    if [ "$c" != direct ] && [ -n "${best[direct]:-}" ]; then
      header+=$(printf ' %6s' ratio)
      line+=$(awk -v a="${best[$c]}" -v d="${best[direct]}" 'BEGIN { printf " %6.3f", a / d }')
    fi
  done
  [ -z "${headed:-}" ] && echo "$header"
  headed=yes
  echo "$line"
  unset best
done < <("$cli" targets | tail -n +2)
