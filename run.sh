#!/usr/bin/env bash
# Installs what is missing, builds quarnel and prints the text of a PDF (or a bundled sample).
# The set-up is skipped while the sources are as they were at the last successful build.
# A file is named as from where this script is called, not from the repository.
set -euo pipefail
# Through a symbolic link too: the folder is the one the script itself is in.
root=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
state=$(bash "$root/scripts/source_state.sh")
if [ -z "$state" ] || [ ! -x "$root/.venv/bin/python" ] || [ ! -f "$root/.venv/.quarnel-build-state" ] ||
   [ "$(cat "$root/.venv/.quarnel-build-state")" != "$state" ]; then
  bash "$root/scripts/setup.sh" >&2
fi
exec "$root/.venv/bin/python" "$root/scripts/main.py" "$@"
