#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, makes .venv and builds quarnel into it.
# Safe to re-run: installed packages are skipped and the build tree is reused (ccache too).
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(g++ cmake ninja-build ccache pkg-config python3 python3-venv python3-dev
  zlib1g-dev libssl-dev libicu-dev libfmt-dev nlohmann-json3-dev libboost-dev
  libgtest-dev libgmock-dev qpdf poppler-utils jbig2dec poppler-data)

# The interpreter: the machine's python3 (3.11 on Debian 12), in a virtual environment. The
# package supports 3.11 only (requires-python in pyproject.toml): on 3.13 the extension does not
# compile and on 3.12 tests fail, so another version stops here rather than in the compiler,
# and before anything is installed.
python_given=${PYTHON:-}
PYTHON=${PYTHON:-python3}
python_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }
check_python() {
  if [ -x .venv/bin/python ]; then
    have=$(python_version .venv/bin/python || true)
    if [ "$have" != "3.11" ]; then
      echo "error: .venv was made with Python ${have:-of an unknown version}; quarnel needs 3.11." >&2
      echo "Remove .venv and run again, naming a 3.11 interpreter if python3 is not one:" >&2
      echo "  rm -rf .venv && PYTHON=/path/to/python3.11 $0" >&2
      exit 1
    fi
  else
    have=$(python_version "$PYTHON" || true)
    if [ "$have" != "3.11" ]; then
      echo "error: quarnel needs Python 3.11, and $PYTHON is ${have:+Python }${have:-not a Python interpreter}." >&2
      echo "Name a 3.11 interpreter with PYTHON, for example:" >&2
      echo "  PYTHON=/path/to/python3.11 $0   (or PYTHON=python3.11 ./test.sh, ./run.sh)" >&2
      exit 1
    fi
  fi
}

# A fresh machine may have no python3 yet (the package list installs it): then the interpreter
# is checked once the packages are in.
checked=false
if [ -x .venv/bin/python ] || [ -n "$python_given" ] || command -v python3 >/dev/null 2>&1; then
  check_python
  checked=true
fi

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

$checked || check_python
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
# Maintainers' build: the C++ tests and benchmarks too, with debug information, in build/py.
# A user's `pip install .` builds in build/release (pyproject.toml), so neither reconfigures the
# other's tree. CMake and Ninja are run here rather than by pip, which hides the build's
# progress: a long build shows how far it has got, compiler messages pass through, and a build
# with nothing to do prints nothing. CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs.
PY="$PWD/.venv/bin/python"
defines=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_PYTHON=ON -DQUARNEL_BUILD_TESTS=ON
  -DQUARNEL_BUILD_BENCH=ON -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)")
mkdir -p build/py
if ! cmake -S . -B build/py -G Ninja "${defines[@]}" >build/py/configure.log 2>&1; then
  cat build/py/configure.log
  echo "== build failed (configuring build/py)"
  exit 1
fi
if ! "$PY" scripts/build_progress.py build/py; then
  echo "== build failed"
  exit 1
fi
# Installs the extension just built and the Python packages into .venv, as `pip install .` lays
# them out. Copied rather than packed into a wheel by pip: the extension with its debug
# information weighs some 200 MB, and packing and unpacking it took half a minute on every run.
# The extension is renamed into place, never written over: a running interpreter may have the old
# file mapped.
site=$("$PY" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
module=_quarnel$("$PY" -c 'import importlib.machinery as m; print(m.EXTENSION_SUFFIXES[0])')
if [ ! -f "build/py/$module" ]; then
  echo "== build failed: build/py/$module is missing"
  exit 1
fi
if ! cmp -s "build/py/$module" "$site/$module"; then
  cp "build/py/$module" "$site/.$module.new"
  mv -f "$site/.$module.new" "$site/$module"
fi
for package in vexolith _quarnel-stubs; do
  rm -rf "${site:?}/$package"
  cp -r "python/$package" "$site/$package"
done
[ -n "$state" ] && echo "$state" > .venv/.quarnel-build-state
exit 0
