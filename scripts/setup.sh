#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, makes .venv and builds quarnel into it.
# Safe to re-run: installed packages are skipped and the build tree is reused (ccache too).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(g++ cmake ninja-build ccache pkg-config python3 python3-venv python3-dev
  zlib1g-dev libssl-dev libicu-dev libfmt-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev qpdf poppler-utils jbig2dec poppler-data)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interpreter: the machine's python3 (3.11 on Debian 12), in a virtual environment.
PYTHON=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  echo "== creating .venv with $($PYTHON --version)"
  $PYTHON -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt

# The state of the sources this build starts from; run.sh skips the set-up while it matches.
state=$(bash scripts/source_state.sh)
rm -f .venv/.quarnel-build-state

echo "== building quarnel"
export CMAKE_GENERATOR=Ninja
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
# Cache hits across clones in other folders (CI builds a fresh clone elsewhere).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# Compiler errors stay visible: pip prints the build log when the build fails.
# Maintainers' build: the C++ tests and benchmarks too, with debug information, in build/py.
if ! .venv/bin/python -m pip install --no-build-isolation --disable-pip-version-check -q \
    --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=cmake.define.QUARNEL_BUILD_TESTS=ON \
    --config-settings=cmake.define.QUARNEL_BUILD_BENCH=ON . ; then
  echo "== build failed"
  exit 1
fi
[ -n "$state" ] && echo "$state" > .venv/.quarnel-build-state
exit 0
