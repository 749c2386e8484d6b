#!/usr/bin/env bash
# Builds everything and runs the whole test suite with CTest: the release build's
# tests, then the unit tests and the fuzz targets under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, in build-asan/), then the thread stress under
# ThreadSanitizer (build-tsan/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/env.sh"

"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-asan" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DZARVA_SANITIZERS=address,undefined -DZARVA_FUZZ=ON -DZARVA_BUILD_VALIDATOR=OFF
cmake --build "$root/build-asan" -j "$jobs" --target zarva_dsp_tests zarva_plugin_tests zarva_state_fuzzer zarva_engine_fuzzer zarva_reference_fuzzer
# The exhaustive checks over all 2^32 floats ran in the release build; instrumented
# they would take many minutes and prove nothing new.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -L "unit|fuzz" -E "^LibraryEquivalence\."

# Thread stress under ThreadSanitizer (clang, in build-tsan/).
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-tsan" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DZARVA_SANITIZERS=thread -DZARVA_BUILD_VALIDATOR=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target zarva_stress_tests
ZARVA_STRESS_SECONDS=20 TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/stress/tsan.supp" \
    ctest --test-dir "$root/build-tsan" --output-on-failure -L stress
