#!/usr/bin/env bash
# Set up, build, and run the whole test suite; then build it again
# with AddressSanitizer and UndefinedBehaviorSanitizer and run it there too;
# last, the fuzz targets of the file and blob readers (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600)
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=ON -DTAVRO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$(nproc)" --timeout 900)
./scripts/fuzz.sh
