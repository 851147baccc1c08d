"""./run.sh reads a file named as from the folder it is called from."""
import shutil
import subprocess

import pytest

from _paths import FIXTURES, REPO_ROOT

RUN = REPO_ROOT / "run.sh"
SAMPLE = FIXTURES / "sample" / "sample.pdf"
OTHER = FIXTURES / "tables" / "ruled-pages.pdf"


def _build_is_current():
    state = subprocess.run(["bash", str(REPO_ROOT / "scripts" / "source_state.sh")],
                           capture_output=True, text=True).stdout.strip()
    recorded = REPO_ROOT / ".venv" / ".quarnel-build-state"
    return bool(state) and recorded.is_file() and recorded.read_text().strip() == state


pytestmark = pytest.mark.skipif(not _build_is_current(),
                                reason="the build is older than the sources; run.sh would rebuild")


def _run(cwd, *args):
    return subprocess.run(["bash", str(RUN), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def _text(path):
    return subprocess.run([str(REPO_ROOT / ".venv" / "bin" / "python"), "-c",
                           "import sys, _quarnel; sys.stdout.write("
                           "_quarnel.extract_text_from_path(sys.argv[1]))", str(path)],
                          capture_output=True, text=True, check=True).stdout


def test_relative_paths_are_taken_from_the_callers_folder(tmp_path):
    # A decoy at the same relative path the repository has: the caller's file must win.
    decoy = tmp_path / "tests" / "fixtures" / "sample" / "sample.pdf"
    decoy.parent.mkdir(parents=True)
    shutil.copyfile(OTHER, decoy)
    shutil.copyfile(OTHER, tmp_path / "paper.pdf")
    want = _text(OTHER)
    assert want != _text(SAMPLE)
    for name in ("paper.pdf", "./paper.pdf", "tests/fixtures/sample/sample.pdf"):
        proc = _run(tmp_path, name)
        assert (proc.returncode, proc.stdout) == (0, want), name
    missing = _run(tmp_path, "absent.pdf")
    assert missing.returncode != 0 and "absent.pdf" in missing.stderr


def test_the_bundled_sample_from_anywhere(tmp_path):
    proc = _run(tmp_path)
    assert (proc.returncode, proc.stdout) == (0, _text(SAMPLE))
