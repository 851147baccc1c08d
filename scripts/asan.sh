#!/usr/bin/env bash
# Builds the core and its C++ tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/asan -G Ninja -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan --output-on-failure
