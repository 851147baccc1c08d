#!/usr/bin/env bash
# Installs what is missing, builds quarnel and prints the text of a PDF (or a bundled sample).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh >&2
exec .venv/bin/python scripts/main.py "$@"
