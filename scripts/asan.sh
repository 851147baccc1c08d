#!/usr/bin/env bash
# Builds the core and its C++ tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them.
#
#   scripts/asan.sh                  the C++ tests (build/asan)
#   scripts/asan.sh --python [ARGS]  the Python tests against the extension built with the same
#                                    sanitizers (build/asan-py); ARGS go to pytest (default: all
#                                    of tests/python). The interpreter itself is not instrumented,
#                                    so the sanitizer's runtime is preloaded into it; tests that
#                                    cannot hold under it skip with their reason.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--python" ]; then
  shift
  [ -x .venv/bin/python ] || { echo "run scripts/setup.sh first (.venv)"; exit 1; }
  cmake -S . -B build/asan-py -G Ninja -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_BUILD_PYTHON=ON -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null
  cmake --build build/asan-py --target _quarnel
  # The C++ runtime is preloaded too: the sanitizer finds the functions it wraps (throwing an
  # exception) when it starts, and the interpreter does not load that runtime by itself.
  preload="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so)"
  # The extension in build/asan-py comes before the one installed in .venv, and the checkout's
  # vexolith after it, so that the tests' child processes import the same package whatever .venv
  # holds. Leaks are not reported: the interpreter keeps much of its memory to the end on purpose.
  [ $# -gt 0 ] || set -- tests/python
  PYTHONPATH="$PWD/build/asan-py:$PWD/python${PYTHONPATH:+:$PYTHONPATH}" LD_PRELOAD="$preload" \
    ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
    .venv/bin/python -m pytest -q -rs -p no:cacheprovider "$@"
  exit $?
fi
cmake -S . -B build/asan -G Ninja -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/asan --output-on-failure
