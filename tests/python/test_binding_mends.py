"""Faults of the binding layer found by using the module as a new user would."""
import array
import ctypes
import inspect
import mmap

import pytest

import _quarnel as q
from _paths import FIXTURES  # noqa: F401
import sys
sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import simple_doc  # noqa: E402

CONTENT = b"BT /F1 12 Tf 72 700 Td (Hello buffers) Tj ET"


def text_pdf():
    return simple_doc(
        b"/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R",
        {4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         5: b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"})


def buffer_kinds(data):
    a = array.array("B", data)
    return {
        "bytearray": bytearray(data),
        "array": a,
        "array_readonly_view": memoryview(array.array("B", data)).toreadonly(),
        "memoryview": memoryview(data),
        "ctypes": (ctypes.c_ubyte * len(data)).from_buffer_copy(data),
        "strided": memoryview(bytes(b for x in data for b in (x, 0)))[::2],
    }


@pytest.mark.parametrize("kind", list(buffer_kinds(b"").keys()))
def test_every_contiguous_buffer_kind_reads_as_bytes(kind):
    data = text_pdf()
    expected = q.extract_text(data)
    assert "Hello buffers" in expected
    buf = buffer_kinds(data)[kind]
    assert q.extract_text(buf) == expected
    assert q.PDFDocument(buf).get_page(0).pageid == 3


def test_from_path_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        q.PDFDocument.from_path(str(tmp_path))
    assert str(e.value) == f"Failed to mmap PDF: Is a directory: '{tmp_path}'"
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        q.PDFDocument.from_path(str(tmp_path / "missing.pdf"))
    with pytest.raises(TypeError, match="path"):
        q.PDFDocument.from_path(tmp_path / "x.pdf")
    f = tmp_path / "a.pdf"
    f.write_bytes(text_pdf())

    class Sub(q.PDFDocument):
        pass

    assert type(Sub.from_path(str(f))) is q.PDFDocument


def test_argument_errors_never_repeat_values():
    big = text_pdf() + b"%" * 3_000_000
    cases = [
        (lambda: q.extract_text(big, pasword=""),
         "extract_text() got an unexpected keyword argument 'pasword'"),
        (lambda: q.extract_text(big, "", None, 0, True, None, 7),
         "extract_text() takes at most 6 positional arguments (7 given)"),
        (lambda: q.PDFDocument(big, data=big), "argument for PDFDocument() given by name ('data') and position (1)"),
        (lambda: q.PDFDocument(), "PDFDocument() missing required argument 'data' (pos 1)"),
        (lambda: q.PDFDocument(big, password=big), "PDFDocument() argument 'password': expected str, not bytes"),
        (lambda: q.PDFDocument(text_pdf()).getobj(big), "PDFDocument.getobj() argument 'objid': expected int, not bytes"),
        (lambda: q.PDFDocument.getobj(big, 1), "descriptor 'PDFDocument.getobj' requires a 'PDFDocument' object but received a 'bytes'"),
        (lambda: q.repair_pdf(big, big), "repair_pdf() takes at most 1 positional argument (2 given)"),
        (lambda: q.LAParams(char_margn=1), "LAParams() got an unexpected keyword argument 'char_margn'"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == text


def test_no_conduit_member():
    classes = [v for v in vars(q).values() if inspect.isclass(v)]
    assert len(classes) > 10
    for cls in classes:
        assert not hasattr(cls, "_pybind11_conduit_v1_"), cls


def test_every_build_installs_the_pybind11_release_whose_header_is_mended():
    # The build stops on any other release (CMakeLists.txt); the pins are what installs it, in
    # the set-up's environment and in the one `pip install .` builds in.
    from _paths import REPO_ROOT
    import re

    wanted = re.search(r"set\(QUARNEL_PYBIND11_VERSION (\S+)\)",
                       (REPO_ROOT / "CMakeLists.txt").read_text()).group(1)
    pins = {
        "requirements-dev.txt": re.findall(r"^pybind11(\S*)$",
                                           (REPO_ROOT / "requirements-dev.txt").read_text(),
                                           re.M),
        "pyproject.toml": re.findall(r'"pybind11([^"]*)"',
                                     (REPO_ROOT / "pyproject.toml").read_text()),
    }
    assert pins == {name: ["==" + wanted] for name in pins}
    patch = REPO_ROOT / "third_party" / "pybind11" / "pybind11.h.patch"
    assert "pybind11 %s's pybind11.h" % wanted in patch.read_text()
