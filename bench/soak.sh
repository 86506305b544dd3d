#!/usr/bin/env bash
# The fault soak at full length: RUNS jobs (default 5000) of every kind on
# every target against the virtual board, faults drawn from SEED (default 1).
# The runs go in slices of SLICE (default 250) so that a violation names a
# run that can be replayed alone:
#   KAVRITO_SOAK_SEED=1 KAVRITO_SOAK_FIRST=<run> KAVRITO_SOAK_RUNS=1 $build/tests/test_soak
# Usage: bench/soak.sh   (KAVRITO_BUILD_DIR, default build; RUNS, SEED, SLICE)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
runs="${RUNS:-5000}"
seed="${SEED:-1}"
slice="${SLICE:-250}"
bin="$build/tests/test_soak"
[ -x "$bin" ] || cmake --build "$build" --target test_soak

export QT_QPA_PLATFORM=offscreen
failed=0
start=$(date +%s)
for ((first = 0; first < runs; first += slice)); do
  n=$(( runs - first < slice ? runs - first : slice ))
  out=$(KAVRITO_SOAK_RUNS=$n KAVRITO_SOAK_SEED=$seed KAVRITO_SOAK_FIRST=$first \
        "$bin" --gtest_filter='Soak.JobsUnderRandomFaults*' 2>&1) || failed=1
  echo "$out" | grep -E "^[0-9]+ runs \(seed" || true
  echo "$out" | grep -E "^run [0-9]+ \(|Failure" | head -20 || true
done
echo "soak: $runs runs, seed $seed, $(( $(date +%s) - start )) s, $([ $failed -eq 0 ] && echo 'no violations' || echo 'VIOLATIONS')"
exit $failed
