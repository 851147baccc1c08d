#!/usr/bin/env bash
# Installs what is missing, builds quarnel and prints the text of a PDF (or a bundled sample).
# The set-up is skipped while the sources are as they were at the last successful build.
set -euo pipefail
cd "$(dirname "$0")"
state=$(bash scripts/source_state.sh)
if [ -z "$state" ] || [ ! -x .venv/bin/python ] || [ ! -f .venv/.quarnel-build-state ] ||
   [ "$(cat .venv/.quarnel-build-state)" != "$state" ]; then
  bash scripts/setup.sh >&2
fi
exec .venv/bin/python scripts/main.py "$@"
