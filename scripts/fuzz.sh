#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for a fixed
# number of inputs seeded from the project's own files.
# FUZZ_RUNS overrides the number of inputs per target.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_FUZZ=ON -DTAVRO_TESTS=OFF -DTAVRO_BENCH=OFF \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTAVRO_FUZZ_RUNS="${FUZZ_RUNS:-20000}" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
(cd build-fuzz && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$(nproc)" --timeout 900 -R '^fuzz\.')
