"""Errors of the calls that take a path name the path and say plainly what is wrong with it (a
folder says it is a folder), keeping the ValueError and the message's first words that callers
match on. Nothing that is not a regular file is waited on: a named pipe without a writer fails at
once."""
import os
import subprocess
import sys

import pytest

import _quarnel
from _paths import FIXTURES

SAMPLE = FIXTURES / "sample" / "sample.pdf"


def open_calls(out_dir):
    """Every call that opens a document from a path, by name."""
    return {
        "extract_text_from_path": lambda p: _quarnel.extract_text_from_path(p),
        "extract_pages_from_path": lambda p: _quarnel.extract_pages_from_path(p),
        "extract_pages_with_images_from_path":
            lambda p: _quarnel.extract_pages_with_images_from_path(p, out_dir),
        "PDFDocument.from_path": lambda p: _quarnel.PDFDocument.from_path(p),
    }


def quoted(path):
    return repr(str(path))


# (case, how to make it in a folder, expected message with {path} for the quoted path)
CASES = [
    # The system's reason, and the name it was given.
    ("missing", lambda d: d / "missing.pdf", "Failed to open PDF: No such file or directory: {path}"),
    # Was "Failed to mmap PDF: No such device", which reads as a hardware fault.
    ("folder", lambda d: d, "Failed to mmap PDF: Is a directory: {path}"),
    ("device", lambda d: "/dev/null", "Failed to mmap PDF: Not a regular file: {path}"),
    # A file where a folder of the path should be.
    ("under a file", lambda d: d / "plain.txt" / "a.pdf", "Failed to open PDF: Not a directory: {path}"),
    # Empty data fails to parse; the message says why instead of naming an xref problem.
    ("empty", lambda d: d / "empty.pdf", "Failed to parse PDF: Empty file: {path}"),
    # Quotes and line ends are escaped: the message stays one unambiguous line.
    ("odd name", lambda d: d / "it's\nhere.pdf", "Failed to open PDF: No such file or directory: {path}"),
    # The system would read a name only up to a NUL: refused before anything is opened.
    ("NUL", lambda d: str(SAMPLE) + "\0.txt", "Failed to open PDF: path contains a NUL character: {path}"),
]


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "plain.txt").write_text("not a folder")
    (tmp_path / "empty.pdf").write_bytes(b"")
    return tmp_path


@pytest.mark.parametrize("case,make,expected", CASES, ids=[c[0] for c in CASES])
def test_open_errors_name_the_path(folder, case, make, expected):
    path = str(make(folder))
    for name, call in open_calls(str(folder / "images")).items():
        with pytest.raises(ValueError) as e:
            call(path)
        assert str(e.value) == expected.format(path=quoted(path)), name
    # Images are exported only from an opened document.
    assert not (folder / "images").exists()


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file: no permission error")
def test_unreadable_file(tmp_path):
    path = tmp_path / "locked.pdf"
    path.write_bytes(SAMPLE.read_bytes())
    path.chmod(0)
    for name, call in open_calls(str(tmp_path / "images")).items():
        with pytest.raises(ValueError) as e:
            call(str(path))
        assert str(e.value) == f"Failed to open PDF: Permission denied: {quoted(path)}", name


def named_pipe(folder):
    pipe = folder / "pipe.pdf"
    os.mkfifo(pipe)
    return pipe


# Neither is waited on: opening a pipe for reading used to wait for a writer for ever.
@pytest.mark.parametrize("make", [named_pipe, lambda d: "/dev/stdin"],
                         ids=["named pipe", "standard input, a pipe"])
def test_pipes_fail_at_once(tmp_path, make):
    pipe = make(tmp_path)
    code = (
        "import sys, _quarnel\n"
        "calls = [_quarnel.extract_text_from_path, _quarnel.extract_pages_from_path,\n"
        "         lambda p: _quarnel.extract_pages_with_images_from_path(p, sys.argv[2]),\n"
        "         _quarnel.PDFDocument.from_path]\n"
        "for call in calls:\n"
        "    try:\n"
        "        call(sys.argv[1])\n"
        "    except ValueError as e:\n"
        "        print(e)\n"
    )
    # Run in a child with a limit, its input a pipe that nobody writes to.
    out = subprocess.run([sys.executable, "-c", code, str(pipe), str(tmp_path / "images")],
                         stdin=subprocess.PIPE, capture_output=True, text=True, timeout=60,
                         check=True).stdout
    assert out.splitlines() == [f"Failed to mmap PDF: Not a regular file: {quoted(pipe)}"] * 4


def test_output_dir_errors_name_the_folder(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    data = SAMPLE.read_bytes()
    for out_dir in (blocker, blocker / "sub"):
        reason = f"io error: Not a directory: {quoted(out_dir)}"
        calls = {
            "extract_pages_with_images":
                lambda: _quarnel.extract_pages_with_images(data, str(out_dir)),
            "extract_pages_with_images_from_path":
                lambda: _quarnel.extract_pages_with_images_from_path(str(SAMPLE), str(out_dir)),
        }
        for name, call in calls.items():
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == f"Failed to extract pages: {reason}", name
        with pytest.raises(ValueError) as e:
            _quarnel.ImageWriter(str(out_dir))
        assert str(e.value) == f"Failed to create ImageWriter: {reason}"
    assert blocker.read_text() == "not a folder"
