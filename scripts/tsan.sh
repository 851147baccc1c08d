#!/usr/bin/env bash
# Builds the core and its C++ tests with ThreadSanitizer (without function clones, whose resolver
# runs before the sanitizer's runtime is ready) in build/tsan and runs them. Tests that fork
# skip there: the sanitizer refuses new threads in a child forked from a threaded process.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/tsan -G Ninja -DQUARNEL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan
# Address-space randomisation beyond what the sanitizer's memory map allows fails it at start;
# setarch -R turns randomisation off for the tests alone.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${runner[@]}" ctest --test-dir build/tsan --output-on-failure
