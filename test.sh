#!/usr/bin/env bash
# Installs what is missing, builds quarnel and runs every test: the C++ tests (ctest) and the
# Python tests (pytest). Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh || exit 1
status=0
echo "== C++ tests (ctest)"
ctest --test-dir build/py --output-on-failure || status=1
echo "== Python tests (pytest)"
.venv/bin/python -m pytest -q tests/python || status=1
if [ $status -eq 0 ]; then echo "== ALL TESTS PASSED"; else echo "== TESTS FAILED"; fi
exit $status
