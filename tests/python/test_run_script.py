"""./run.sh reads a file named as from the folder it is called from, whatever the name's bytes;
an empty name and a text the output cannot show are one-line errors, never the sample or a
traceback."""
import os
import shutil
import subprocess

import pytest

from _paths import FIXTURES, REPO_ROOT
from _pdf_writer import write_pdf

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


def _run(cwd, *args, env=None, text=True):
    return subprocess.run(["bash", str(RUN), *args], cwd=cwd, capture_output=True, text=text,
                          timeout=120, env=env)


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


def test_a_name_that_is_not_utf8(tmp_path):
    name = b"caf\xe9 \xff.pdf"
    shutil.copyfile(OTHER, os.path.join(os.fsencode(tmp_path), name))
    proc = _run(tmp_path, name)
    assert (proc.returncode, proc.stdout) == (0, _text(OTHER))
    # A message names it as Python shows the str.
    missing = _run(tmp_path, b"absent\xe9.pdf")
    assert missing.returncode == 1
    assert missing.stderr == ("absent\\udce9.pdf: Failed to open PDF: No such file or directory: "
                              "'absent\\udce9.pdf'\n")


def test_an_empty_name_is_an_error(tmp_path):
    # As an unset shell variable gives it: not the bundled sample.
    proc = _run(tmp_path, "")
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr.splitlines()[-1] == "run.sh: error: argument file: the name is empty"


def _accented_pdf():
    """One page showing "café" in Helvetica (WinAnsi: é is 0xE9)."""
    content = b"BT /F1 12 Tf 10 10 Td (caf\xe9) Tj ET"
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 40] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ])


@pytest.mark.parametrize("encoding,want", [
    # The output keeps the encoding Python chose for it.
    ("latin-1", (0, "café".encode("latin-1"), b"")),
    # A character it cannot show: one line, exit 1, nothing written.
    ("ascii", (1, b"", b"a.pdf: the output's encoding ascii cannot show U+00E9, "
                       b"a character of the text\n")),
])
def test_the_output_encoding(tmp_path, encoding, want):
    (tmp_path / "a.pdf").write_bytes(_accented_pdf())
    env = dict(os.environ, PYTHONIOENCODING=encoding)
    proc = _run(tmp_path, "a.pdf", env=env, text=False)
    assert (proc.returncode, proc.stdout.rstrip(b"\n\f"), proc.stderr) == want


@pytest.mark.parametrize("output,error", [
    # A full disk: the text goes out in one flush at the end.
    ("full", "No space left on device"),
    # No standard output at all: Python gives none.
    ("closed", "Bad file descriptor"),
])
def test_a_text_that_cannot_be_written(tmp_path, output, error):
    shutil.copyfile(OTHER, tmp_path / "a.pdf")
    redirect = "> /dev/full" if output == "full" else ">&-"
    proc = subprocess.run(["bash", "-c", 'bash "$0" a.pdf ' + redirect, str(RUN)], cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stderr) == (
        1, f"a.pdf: the text cannot be written to the output: {error}\n")


def test_called_through_a_link_in_another_folder(tmp_path):
    (tmp_path / "bin").mkdir()
    link = tmp_path / "bin" / "pdftext"
    link.symlink_to(RUN)
    shutil.copyfile(OTHER, tmp_path / "a.pdf")
    proc = subprocess.run([str(link), "a.pdf"], cwd=tmp_path, capture_output=True, text=True,
                          timeout=120)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, _text(OTHER), "")
