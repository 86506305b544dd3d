#!/usr/bin/env bash
# kavrito-cli monitor against a flood: `kavrito-board --app-output flood` at
# BAUD (default 2000000 bit/s) for SECONDS (default 60), the monitor writing
# to a pipe (`| cat > FILE`) and a log file:
#   kavrito-cli monitor --baud BAUD --eol none --log LOG | cat > OUT
# The monitor starts the board's application itself (the start frame from
# its standard input), so that everything the application sent went out
# while the monitor held the port; the board records it (--app-record).
# Prints the bytes the board sent, the bytes lost in the log file and in the
# pipe (each compared byte for byte with the record; the board's
# acknowledgement of the start comes first in both), kavrito-cli's processor
# time as a share of one core during the flood (from /proc) and over its whole
# run (user + system, from /usr/bin/time), its peak resident memory, and whether it kept up: nothing lost, and no "display
# fell behind" note on its standard error.
# Further words are options of the monitor (--timestamps, --hex): the pipe
# then carries the text form, and only the log file is compared.
# Usage: bench/monitor_cli.sh [SECONDS [BAUD [MONITOR OPTIONS...]]]   (KAVRITO_BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
seconds="${1:-60}"
baud="${2:-2000000}"
shift $(($# < 2 ? $# : 2))
extra=("$@")
cli="$build/src/cli/kavrito-cli"
board="$build/tools/kavrito-board/kavrito-board"
[ -x "$cli" ] && [ -x "$board" ] || { echo "build first: scripts/build.sh" >&2; exit 2; }

work=$(mktemp -d)
board_pid=
cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$board" --target 0 --app-output flood --app-baud "$baud" --app-seconds "$seconds" \
  --app-record "$work/record" >"$work/board.out" 2>&1 &
board_pid=$!
for _ in $(seq 100); do
  [ -s "$work/board.out" ] && break
  sleep 0.05
done
port=$(head -1 "$work/board.out")
[ -e "$port" ] || { echo "kavrito-board did not start: $(cat "$work/board.out")" >&2; exit 1; }

# Standard input stays open (the monitor would end with it) until the
# flood is over; then Ctrl+C ends the monitor.
mkfifo "$work/in"
/usr/bin/time -f "%U %S %e %M" -o "$work/time" \
  "$cli" --port "$port" monitor --baud "$baud" --eol none --log "$work/log" "${extra[@]}" <"$work/in" 2>"$work/err" \
  | cat >"$work/out" &
pipe_pid=$!
exec 3>"$work/in"
printf 'IE\n' >&3
cli_pid=
for _ in $(seq 100); do
  cli_pid=$(pgrep -n -f -- "^$cli --port $port monitor" || true)
  [ -n "$cli_pid" ] && break
  sleep 0.05
done
[ -n "$cli_pid" ] || { echo "kavrito-cli did not start: $(cat "$work/err")" >&2; exit 1; }

# kavrito-cli's processor time (user + system, in clock ticks) so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$cli_pid/stat"; }
# The share of one core over the flood itself: from a second in to its end.
sleep 1
t0=$(ticks)
s0=$(date +%s.%N)
sleep $((seconds > 2 ? seconds - 1 : 1))
t1=$(ticks)
s1=$(date +%s.%N)
flood_cpu=$(awk -v a="$t0" -v b="$t1" -v x="$s0" -v y="$s1" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { printf "%.1f", 100 * (b - a) / hz / (y - x) }')

# The application floods for SECONDS after its greeting; then the record
# stops growing, and the monitor is given a moment to write the rest.
last=-1
while true; do
  now=$(stat -c %s "$work/record" 2>/dev/null || echo 0)
  [ "$now" = "$last" ] && break
  last=$now
  sleep 0.5
done
sleep 1
[ -n "$cli_pid" ] && kill -INT "$cli_pid"
exec 3>&-
wait "$pipe_pid"

sent=$(stat -c %s "$work/record")
expected() { printf '\r'; cat "$work/record"; }
lost() { # bytes of the record (the acknowledgement first) that FILE lacks, from the first that differs
  local file=$1 said byte
  said=$(cmp "$file" <(expected) 2>&1 || true)
  if [ -z "$said" ]; then
    echo 0
    return
  fi
  byte=$(grep -o 'byte [0-9]*' <<<"$said" | head -1 | cut -d' ' -f2)
  # "differ: byte N": N - 1 bytes alike; "EOF on FILE after byte N": N alike.
  case $said in
  *differ*) echo $((sent + 1 - (byte - 1))) ;;
  *"EOF on $file"*) echo $((sent + 1 - byte)) ;;
  *) echo 0 ;; # FILE holds more than the record: nothing lost
  esac
}
read -r user sys wall peak <"$work/time"
cpu=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.1f", (w > 0 ? 100 * (u + s) / w : 0) }')
log_lost=$(lost "$work/log")
out_lost=0
[ ${#extra[@]} -eq 0 ] && out_lost=$(lost "$work/out")
behind=$(grep -c "fell behind" "$work/err" || true)
printf 'flood:      %s s at %s bit/s: %s bytes sent by the board\n' "$seconds" "$baud" "$sent"
printf 'log file:   %s bytes, %s bytes lost\n' "$(stat -c %s "$work/log")" "$log_lost"
if [ ${#extra[@]} -eq 0 ]; then
  printf 'pipe:       %s bytes, %s bytes lost\n' "$(stat -c %s "$work/out")" "$out_lost"
else
  printf 'pipe:       %s bytes of text (%s), not compared\n' "$(stat -c %s "$work/out")" "${extra[*]}"
fi
printf 'cpu:        %s%% of one core during the flood; %s%% over the whole run (user %s s, system %s s in %s s)\n' \
  "$flood_cpu" "$cpu" "$user" "$sys" "$wall"
printf 'memory:     %s KiB peak resident\n' "$peak"
if [ "$log_lost" = 0 ] && [ "$out_lost" = 0 ] && [ "$behind" = 0 ]; then
  echo "kept up:    yes"
else
  echo "kept up:    no"
  sed 's/^/  stderr: /' "$work/err" | head -5
  exit 1
fi
