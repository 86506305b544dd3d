#!/usr/bin/env bash
# Builds everything under a sanitizer in a build folder of its own and runs
# tests there; further arguments go to ctest.
#
#   scripts/sanitize.sh [ctest arguments]
#     AddressSanitizer and UndefinedBehaviorSanitizer, the whole suite with
#     leak checking. KAVRITO_SANITIZE_BUILD_DIR names the folder (default
#     build-sanitize).
#   scripts/sanitize.sh thread [ctest arguments]
#     ThreadSanitizer, built with clang (CXX_TSAN, default clang++-14), over
#     the suites that run jobs beside the caller, then kavrito-cli on several
#     ports at once. KAVRITO_TSAN_BUILD_DIR names the folder (default
#     build-tsan). A -R of your own replaces the choice of suites.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=address
if [ "${1:-}" = thread ]; then
  mode=thread
  shift
fi
jobs="${KAVRITO_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen

if [ "$mode" = address ]; then
  build="${KAVRITO_SANITIZE_BUILD_DIR:-build-sanitize}"
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKAVRITO_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-O1 $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$build" -j"$jobs"

  supp="$PWD/scripts/lsan.supp"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
  exit 0
fi

build="${KAVRITO_TSAN_BUILD_DIR:-build-tsan}"
cxx="${CXX_TSAN:-$(command -v clang++-14 || command -v clang++)}"
flags="-fsanitize=thread -fno-omit-frame-pointer"

# Every report of a run, not only its first; a run with reports still fails
# (exit code 66). Set for the build too: it runs the icon tool.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=0:second_deadlock_stack=1:history_size=4"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DKAVRITO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O1 $flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j"$jobs"

# clang 14's ThreadSanitizer aborts in the child ("CHECK failed:
# tsan_rtl.cpp ... thr->slot") when a program built with it starts a process
# through QProcess (Qt's forkfd calls clone directly). So this run takes the
# suites that run jobs in their own process and start no program: the
# window, the jobs and their runner, jobs behind an adapter, the serial
# transport, the write shortcuts, the soak under faults, the virtual board
# and its application, the network link (its suite starts ser2net with
# posix_spawn, whose child runs no instrumented code before exec) and the
# serial monitor (its suite starts kavrito-cli the same way); of test_sim
# and test_sim_app, the KavritoBoard cases start kavrito-board and stay out
# (GTEST_FILTER; no other suites have cases of that name). The suites that
# drive kavrito-cli or kavrito-board as processes (test_cli_*, test_sim's
# KavritoBoard cases, test_realboard, test_settings, ...) run under
# AddressSanitizer only; kavrito-cli's several ports follow below instead.
suites='^(test_gui|test_gui_window|test_gui_jobs|test_jobs|test_adapter|test_transport|test_write_shortcuts|test_soak|test_sim|test_sim_app|test_network|test_telnet|test_monitor|test_monitor_text)$'
export GTEST_FILTER='-KavritoBoard.*'
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$suites" "$@" || status=1

# Several ports in one process: kavrito-cli programs and verifies four
# virtual boards at once, each port on a thread of its own with its watchdog
# beside it. This script starts the boards, so no program built with
# ThreadSanitizer starts a process; each board's own reports fail the run
# too.
dir=$(mktemp -d)
boards=()
cleanup() {
  [ ${#boards[@]} -gt 0 ] && kill "${boards[@]}" 2>/dev/null
  wait
  rm -rf "$dir"
}
trap cleanup EXIT
ports=()
for i in 0 1 2 3; do
  "$build/tools/kavrito-board/kavrito-board" --target 0 >"$dir/board$i.out" 2>"$dir/board$i.err" &
  boards+=("$!")
done
for i in 0 1 2 3; do
  for _ in $(seq 300); do
    [ -s "$dir/board$i.out" ] && break
    sleep 0.1
  done
  path=$(head -n1 "$dir/board$i.out")
  if [ -z "$path" ]; then
    echo "kavrito-board $i printed no path:" >&2
    cat "$dir/board$i.err" >&2
    exit 1
  fi
  ports+=(--port "$path")
done
# 1 KiB of flash in Intel HEX records of 16 bytes.
for ((address = 0; address < 1024; address += 16)); do
  printf -v record '10%04X00' "$address"
  sum=$((16 + (address >> 8) + (address & 255)))
  for ((byte = address; byte < address + 16; byte++)); do
    printf -v record '%s%02X' "$record" $(((byte * 7) & 255))
    sum=$((sum + ((byte * 7) & 255)))
  done
  printf ':%s%02X\n' "$record" $(((256 - sum % 256) % 256))
done >"$dir/app.hex"
echo ":00000001FF" >>"$dir/app.hex"
cli=(env HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" "$build/src/cli/kavrito-cli" --target 0)
echo "kavrito-cli on four ports at once"
"${cli[@]}" "${ports[@]}" program --flash "$dir/app.hex" --debug --trace-dir "$dir/traces" || status=1
"${cli[@]}" "${ports[@]}" --json verify-flash "$dir/app.hex" || status=1
for i in 0 1 2 3; do
  kill "${boards[$i]}"
  if ! wait "${boards[$i]}"; then
    echo "kavrito-board $i failed:" >&2
    cat "$dir/board$i.err" >&2
    status=1
  fi
done
boards=()
exit "$status"
