"""The Pythons the package claims are the ones CI builds and tests (3.11): pip on another version
refuses the package by its requires-python, and the set-up refuses an interpreter of another
version, saying how to name a 3.11 one, before it installs or builds anything."""
import os
import shutil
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


def setup_copy(tmp_path):
    """A copy of the set-up script, with a folder of fake tools in which every Debian package
    reads as missing and apt-get and sudo only write what they were asked to `installs.log`."""
    (tmp_path / "scripts").mkdir()
    (tmp_path / "scripts" / "setup.sh").write_text((REPO_ROOT / "scripts" / "setup.sh").read_text())
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "installs.log"
    fake_tool(tools, "dpkg-query", "exit 1")
    fake_tool(tools, "apt-get", f'echo "apt-get $*" >> "{log}"')
    fake_tool(tools, "sudo", '"$@"')
    return tools, log


def run_setup(tmp_path, path, python=None):
    env = dict(os.environ, PATH=path)
    env.pop("PYTHON", None)
    if python is not None:
        env["PYTHON"] = str(python)
    return subprocess.run([shutil.which("bash"), "scripts/setup.sh"], cwd=tmp_path, env=env,
                          text=True, capture_output=True, timeout=60)


@pytest.mark.parametrize("case", ["python 3.12", "python 3.13", "not python", "venv 3.12"])
def test_setup_refuses_another_python_before_installing(case, tmp_path):
    tools, log = setup_copy(tmp_path)
    kind, version = case.split()
    if kind == "venv":
        (tmp_path / ".venv" / "bin").mkdir(parents=True)
        fake_tool(tmp_path / ".venv" / "bin", "python", f"echo {version}")
        python = sys.executable
    elif kind == "python":
        python = fake_tool(tools, "python3", f"echo {version}")
    else:
        python = tools / "missing-python"
    done = run_setup(tmp_path, f"{tools}:{os.environ['PATH']}", python)
    assert done.returncode == 1
    assert "needs 3.11" in done.stderr or "needs Python 3.11" in done.stderr
    assert "PYTHON=" in done.stderr  # how to name another interpreter
    if kind == "venv":
        assert "rm -rf .venv" in done.stderr
    else:
        assert not (tmp_path / ".venv").exists()
    assert "building" not in done.stdout
    assert not log.exists(), "installed before refusing: " + log.read_text()


def test_setup_without_python3_installs_it_then_checks(tmp_path):
    # A fresh machine without python3 and no PYTHON named: the packages (python3 among them) go
    # in first, and the interpreter they bring is checked after.
    tools, log = setup_copy(tmp_path)
    for name in ("dirname", "grep", "id"):
        (tools / name).symlink_to(shutil.which(name))
    python3, chmod = tools / "python3", shutil.which("chmod")
    fake_tool(tools, "apt-get", f'echo "apt-get $*" >> "{log}"\n'
              f'printf "#!/bin/sh\\necho 3.12\\n" > "{python3}"; {chmod} +x "{python3}"')
    done = run_setup(tmp_path, str(tools))
    assert done.returncode == 1
    installs = log.read_text()
    assert "apt-get update" in installs and " python3 " in installs
    assert "needs Python 3.11, and python3 is Python 3.12" in done.stderr
    assert not (tmp_path / ".venv").exists()
