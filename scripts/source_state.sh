#!/usr/bin/env bash
# Prints one hash of everything the installed build depends on: the tracked files (index and
# working-tree changes) and untracked, not ignored files under the build's inputs. Prints nothing
# outside a git checkout, so that callers then always build. Takes a few milliseconds.
set -uo pipefail
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0
inputs=(src python third_party CMakeLists.txt pyproject.toml requirements-dev.txt scripts/setup.sh)
{
  git ls-files -s -- "${inputs[@]}"
  git diff --no-ext-diff --binary -- "${inputs[@]}"
  git ls-files -o --exclude-standard -z -- "${inputs[@]}" | xargs -0 -r sha256sum
} | sha256sum | cut -d' ' -f1
