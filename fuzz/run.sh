#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given time.
#   fuzz/run.sh [seconds per target, default 60] [target ...]
# KAVRITO_FUZZ_BUILD_DIR: build folder (default build-fuzz); KAVRITO_FUZZ_JOBS:
# targets run side by side (default 1). The corpus each run grows is kept in
# $build/fuzz/corpus/<name>, seeded from fuzz/corpus/<name>; findings land in
# $build/fuzz/findings/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build="${KAVRITO_FUZZ_BUILD_DIR:-build-fuzz}"
parallel="${KAVRITO_FUZZ_JOBS:-1}"
cxx="${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}"

all=(hex ini bootloader)
[ -f src/core/app/WebUpdate.h ] && [ -f fuzz/fuzz_webupdate.cpp ] && all+=(webupdate)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DKAVRITO_FUZZ=ON -DKAVRITO_BUILD_TESTS=OFF -DKAVRITO_BUILD_BENCH=OFF >/dev/null
names=()
for t in "${targets[@]}"; do names+=("fuzz_$t"); done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

run_one() {
  local t="$1"
  local corpus="$build/fuzz/corpus/$t" findings="$build/fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  local max_len=4096
  [ "$t" = bootloader ] && max_len=8192
  echo "== fuzz_$t for ${seconds}s"
  local rc=0
  nice -n 10 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "fuzz/corpus/$t" >"$build/fuzz/$t.log" 2>&1 || rc=$?
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^Done" "$build/fuzz/$t.log" | sed "s/^/fuzz_$t: /" || true
  if [ $rc -ne 0 ]; then
    echo "fuzz_$t: FINDING (exit $rc), see $build/fuzz/$t.log and $findings"
  fi
  return $rc
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
