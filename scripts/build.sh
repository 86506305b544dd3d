#!/usr/bin/env bash
# Configures and builds everything into ./build (or $KAVRITO_BUILD_DIR). A
# new folder gets Ninja; a folder configured before keeps its generator
# (`cmake -S . -B build` makes Unix Makefiles), which CMake will not change.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KAVRITO_BUILD_DIR:-build}"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
