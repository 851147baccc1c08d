#!/usr/bin/env bash
# Builds the core and its C++ tests with AddressSanitizer + UndefinedBehaviorSanitizer and runs them.
#
#   scripts/asan.sh                  the C++ tests (build/asan)
#   scripts/asan.sh --python [ARGS]  the Python tests against the extension built with the same
#                                    sanitizers (build/asan-py); ARGS are test files or folders
#                                    (default: all of tests/python). The interpreter itself is
#                                    not instrumented, so the sanitizer's runtime is preloaded
#                                    into it; tests that cannot hold under it skip with their
#                                    reason.
#
# The sanitizers make the tests several times slower, so the test programs (C++) and the test
# files (Python, one pytest each) run side by side, QUARNEL_SANITIZER_JOBS at a time (default 4).
# Both builds are of one optimisation level, so that the core compiled for one is a cache hit
# for the other. The run ends with the counts of passed, failed and skipped tests.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${QUARNEL_SANITIZER_JOBS:-4}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
start=$SECONDS

if [ "${1:-}" = "--python" ]; then
  shift
  [ -x .venv/bin/python ] || { echo "run scripts/setup.sh first (.venv)"; exit 1; }
  cmake -S . -B build/asan-py -G Ninja -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_BUILD_PYTHON=ON -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" >/dev/null || exit 1
  cmake --build build/asan-py --target _quarnel || exit 1
  # The C++ runtime is preloaded too: the sanitizer finds the functions it wraps (throwing an
  # exception) when it starts, and the interpreter does not load that runtime by itself.
  preload="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so)"
  # The extension in build/asan-py comes before the one installed in .venv, and the checkout's
  # vexolith after it, so that the tests' child processes import the same package whatever .venv
  # holds. Leaks are not reported: the interpreter keeps much of its memory to the end on purpose.
  export PYTHONPATH="$PWD/build/asan-py:$PWD/python${PYTHONPATH:+:$PYTHONPATH}" LD_PRELOAD="$preload"
  export ASAN_OPTIONS="detect_leaks=0 ${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
  [ $# -gt 0 ] || set -- tests/python
  files=()
  for a in "$@"; do
    if [ -d "$a" ]; then files+=("$a"/test_*.py); else files+=("$a"); fi
  done
  reports=build/asan-py/test-reports
  rm -rf "$reports" && mkdir -p "$reports"
  echo "== ${#files[@]} test files, $jobs at a time"
  # One pytest a file: each writes its report and its output, and its exit status beside them,
  # so that a file whose process the sanitizer ended (and which wrote no report) is seen, and
  # its own temporary folder, which no other file's run cleans away.
  printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c '
    name=$(basename "$1" .py); out="$2/$name"
    .venv/bin/python -m pytest -q -rs -p no:cacheprovider --junitxml="$out.xml" --basetemp="$out.tmp" \
      "$1" >"$out.log" 2>&1
    status=$?
    echo $status >"$out.status"
    # 5: every test of the file was deselected by the arguments.
    if [ $status -ne 0 ] && [ $status -ne 5 ]; then echo "   FAILED $1 (exit $status)"; fi
  ' _ {} "$reports"
  status=0
  for f in "${files[@]}"; do
    out="$reports/$(basename "$f" .py)"
    s=$(cat "$out.status" 2>/dev/null || echo missing)
    if [ "$s" != 0 ] && [ "$s" != 5 ]; then
      status=1
      echo "== $f (exit $s):"
      tail -n 60 "$out.log"
      # A process the sanitizer ended wrote no report: counted here as one failure.
      [ -f "$out.xml" ] || echo "<testsuite><testcase name=\"$f\"><failure message=\"exit $s, no report\"/></testcase></testsuite>" >"$out.xml"
    fi
  done
else
  cmake -S . -B build/asan -G Ninja -DQUARNEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUARNEL_BUILD_PYTHON=OFF -DQUARNEL_BUILD_BENCH=OFF >/dev/null || exit 1
  cmake --build build/asan || exit 1
  reports=build/asan/test-reports
  rm -rf "$reports" && mkdir -p "$reports"
  status=0
  GTEST_OUTPUT="xml:$PWD/$reports/" \
    UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}" \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" || status=1
  # A sanitizer's report at exit (a leak) fails the program after every test in it passed.
  [ $status -eq 0 ] || echo "== test programs failed: ctest's list above"
fi
python3 scripts/test_summary.py "$reports" || status=1
echo "== $((SECONDS - start)) s; $([ $status -eq 0 ] && echo PASSED || echo FAILED)"
exit $status
