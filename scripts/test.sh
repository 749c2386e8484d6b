#!/usr/bin/env bash
# Builds everything and runs the whole test suite with CTest, one CMake preset after
# the other (CMakePresets.json): the release build's tests, then the unit tests and
# the fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer (clang, in
# build-asan/), then the thread stress under ThreadSanitizer (build-tsan/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

"$root/scripts/build.sh"
cd "$root"
ctest --preset release -j "$jobs"

for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
