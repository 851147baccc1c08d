#!/usr/bin/env bash
# Installs what is missing, builds quarnel and runs every test: the C++ tests (ctest) and the
# Python tests (pytest). Ends with the counts of passed, failed and skipped tests and the reason
# of each group of skipped ones. Exits non-zero on any failure, and in CI (CI=true) also when
# tests that need the shared corpus were skipped.
set -uo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh || exit 1
status=0
reports=build/py/test-reports
rm -rf "$reports" && mkdir -p "$reports"
echo "== C++ tests (ctest)"
GTEST_OUTPUT="xml:$PWD/$reports/" ctest --test-dir build/py --output-on-failure || status=1
echo "== Python tests (pytest)"
.venv/bin/python -m pytest -q -rs --junitxml="$reports/pytest.xml" tests/python || status=1
summary_args=()
[ "${CI:-}" = "true" ] && summary_args+=(--corpus-required)
.venv/bin/python scripts/test_summary.py "${summary_args[@]}" "$reports" || status=1
if [ $status -eq 0 ]; then echo "== ALL TESTS PASSED"; else echo "== TESTS FAILED"; fi
exit $status
