#!/usr/bin/env bash
# Builds the core and its C++ tests with ThreadSanitizer (without function clones, whose resolver
# runs before the sanitizer's runtime is ready) in build/tsan and runs them. Tests that fork
# skip there: the sanitizer refuses new threads in a child forked from a threaded process.
# The test programs run side by side, QUARNEL_SANITIZER_JOBS at a time (default 4); the run ends
# with the counts of passed, failed and skipped tests.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${QUARNEL_SANITIZER_JOBS:-4}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
start=$SECONDS
cmake -S . -B build/tsan -G Ninja -DQUARNEL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build build/tsan || exit 1
# Address-space randomisation beyond what the sanitizer's memory map allows fails it at start;
# setarch -R turns randomisation off for the tests alone.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
reports=build/tsan/test-reports
rm -rf "$reports" && mkdir -p "$reports"
status=0
GTEST_OUTPUT="xml:$PWD/$reports/" \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "${runner[@]}" ctest --test-dir build/tsan --output-on-failure -j "$jobs" || status=1
# A race reported after a program's tests ended fails the program while every test passed.
[ $status -eq 0 ] || echo "== test programs failed: ctest's list above"
python3 scripts/test_summary.py "$reports" || status=1
echo "== $((SECONDS - start)) s; $([ $status -eq 0 ] && echo PASSED || echo FAILED)"
exit $status
