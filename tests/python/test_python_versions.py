"""The Pythons the package claims are the ones CI builds and tests (3.11): pip on another version
refuses the package by its requires-python, and the set-up refuses an interpreter of another
version, saying how to name a 3.11 one, before it installs or builds anything."""
import os
import subprocess
import sys
import tomllib

import pytest
from packaging.specifiers import SpecifierSet

from _paths import REPO_ROOT


def requires_python():
    project = tomllib.loads((REPO_ROOT / "pyproject.toml").read_text())["project"]
    return SpecifierSet(project["requires-python"])


def test_requires_python_is_the_tested_interpreter():
    supported = requires_python()
    running = "%d.%d.%d" % sys.version_info[:3]
    assert running in supported, f"CI runs {running}, which {supported} refuses"
    assert {"3.11.0", "3.11.20"} <= set(supported.filter(["3.11.0", "3.11.20"]))
    # 3.12 fails tests and 3.13 does not compile; newer ones were never tried.
    assert list(supported.filter(["3.10.13", "3.12.0", "3.12.7", "3.13.0", "3.14.0"])) == []


def fake_tool(folder, name, text):
    path = folder / name
    path.write_text("#!/bin/sh\n" + text + "\n")
    path.chmod(0o755)
    return path


@pytest.mark.parametrize("case", ["python 3.12", "python 3.13", "not python", "venv 3.12"])
def test_setup_refuses_another_python(case, tmp_path):
    (tmp_path / "scripts").mkdir()
    (tmp_path / "scripts" / "setup.sh").write_text((REPO_ROOT / "scripts" / "setup.sh").read_text())
    tools = tmp_path / "tools"
    tools.mkdir()
    # Every Debian package reads as installed: the set-up goes straight on to the interpreter.
    fake_tool(tools, "dpkg-query", "echo 'install ok installed'")
    kind, version = case.split()
    if kind == "venv":
        (tmp_path / ".venv" / "bin").mkdir(parents=True)
        fake_tool(tmp_path / ".venv" / "bin", "python", f"echo {version}")
        python = sys.executable
    elif kind == "python":
        python = fake_tool(tools, "python3", f"echo {version}")
    else:
        python = tools / "missing-python"
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", PYTHON=str(python))
    done = subprocess.run(["bash", "scripts/setup.sh"], cwd=tmp_path, env=env, text=True,
                          capture_output=True, timeout=60)
    assert done.returncode == 1
    assert "needs 3.11" in done.stderr or "needs Python 3.11" in done.stderr
    assert "PYTHON=" in done.stderr  # how to name another interpreter
    if kind == "venv":
        assert "rm -rf .venv" in done.stderr
    else:
        assert not (tmp_path / ".venv").exists()
    assert "building" not in done.stdout
