"""extract_text, extract_text_from_path and repair_pdf: page selection, argument rules, document
input, errors, and the interpreter lock released while the work runs."""
import io
import pathlib
import threading
import time

import pytest

import _quarnel
from _paths import FIXTURES, corpus_dir, corpus_missing_reason
from _sanitizers import UNDER_ASAN

SAMPLE = FIXTURES / "sample" / "sample.pdf"
SAMPLE_BYTES = SAMPLE.read_bytes()


def pages_of(text):
    """The page numbers of the sample's pages in `text`, in order."""
    assert text == "" or text.endswith("\x0c")
    out = []
    for page in text.split("\x0c")[:-1]:
        first = page.split("\n", 1)[0]
        assert first.startswith("This is page "), first
        out.append(int(first.split()[3]))
    return out


@pytest.mark.parametrize(
    "kwargs,pages",
    [
        ({}, [1, 2, 3, 4, 5]),
        # Order and duplicates do not matter; indexes past the end are ignored.
        ({"page_numbers": [3, 1, 1, 99]}, [2, 4]),
        ({"page_numbers": []}, []),
        ({"page_numbers": (2, 0)}, [1, 3]),
        # maxpages counts selected pages, not walked ones.
        ({"maxpages": 2, "page_numbers": [4, 0, 2]}, [1, 3]),
        ({"maxpages": 2}, [1, 2]),
        ({"maxpages": 99}, [1, 2, 3, 4, 5]),
        ({"caching": False, "page_numbers": range(1, 3)}, [2, 3]),
    ],
)
def test_page_selection(kwargs, pages):
    text = _quarnel.extract_text(SAMPLE_BYTES, **kwargs)
    assert pages_of(text) == pages
    assert _quarnel.extract_text_from_path(str(SAMPLE), **kwargs) == text


def test_text_form_of_one_page():
    text = _quarnel.extract_text(SAMPLE_BYTES, page_numbers=[0])
    assert text == (
        "This is page 1 of the quarnel sample.\n\n"
        "quarnel reads PDF files into their objects and pages,\n"
        "the text of their pages, a reconstructed layout and the tables on them.\n"
        "Whole documents are processed on all cores.\n\n"
        "Footer 1\n\n\x0c"
    )


def test_every_buffer_kind_gives_the_same_text():
    expected = _quarnel.extract_text(SAMPLE_BYTES)
    assert _quarnel.extract_text(bytearray(SAMPLE_BYTES)) == expected
    assert _quarnel.extract_text(memoryview(SAMPLE_BYTES)) == expected
    # Non-contiguous: every byte twice, then every other byte taken.
    doubled = bytes(b for b in SAMPLE_BYTES for _ in range(2))
    assert _quarnel.extract_text(memoryview(doubled)[::2]) == expected


def test_shared_buffer_is_released_after_the_call():
    import mmap

    with open(SAMPLE, "rb") as f:
        m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    # A read-only map is read in place; the call must let go of it before returning, or the
    # map could not be closed.
    assert _quarnel.extract_text(m) == _quarnel.extract_text(SAMPLE_BYTES)
    m.close()
    with pytest.raises(ValueError, match="Failed to parse PDF"):
        _quarnel.extract_text(mmap.mmap(-1, 16))  # writable: copied, and not a PDF


def test_input_objects_are_unchanged():
    data = bytearray(SAMPLE_BYTES)
    lp = _quarnel.LAParams(char_margin=3)
    _quarnel.extract_text(data, laparams=lp, page_numbers=[0])
    assert data == SAMPLE_BYTES
    # The export is released: the buffer can be resized again.
    data.append(0)
    assert repr(lp).startswith("LAParams(line_overlap=0.5, char_margin=3,")


@pytest.mark.parametrize(
    "kwargs,exc,text",
    [
        ({"page_numbers": "1"}, TypeError, "page_numbers"),
        ({"page_numbers": [1.0]}, TypeError, "page_numbers"),
        ({"page_numbers": [-1]}, OverflowError, "page_numbers"),
        ({"page_numbers": 3}, TypeError, "page_numbers"),
        ({"maxpages": -1}, OverflowError, "maxpages"),
        ({"maxpages": 1.5}, TypeError, "maxpages"),
        ({"caching": 1}, TypeError, "caching"),
        ({"password": b"x"}, TypeError, "password"),
        ({"laparams": {}}, TypeError, "laparams"),
        ({"bogus": 1}, TypeError, None),
    ],
)
def test_argument_rules(kwargs, exc, text):
    with pytest.raises(exc, match=text):
        _quarnel.extract_text(SAMPLE_BYTES, **kwargs)
    # Arguments are checked before the data is looked at.
    with pytest.raises(exc, match=text):
        _quarnel.extract_text("not bytes", **kwargs)
    with pytest.raises(exc, match=text):
        _quarnel.extract_text_from_path("/no/such/file.pdf", **kwargs)


@pytest.mark.parametrize("data", ["sample.pdf", 12, [37, 80], None])
def test_data_must_be_bytes_like(data):
    with pytest.raises(TypeError) as e:
        _quarnel.extract_text(data)
    assert str(e.value) == "data must be a bytes-like object"


def test_path_must_be_str():
    with pytest.raises(TypeError, match="path"):
        _quarnel.extract_text_from_path(SAMPLE)
    with pytest.raises(TypeError, match="path"):
        _quarnel.extract_text_from_path(bytes(SAMPLE))


@pytest.mark.parametrize(
    "data,message",
    [
        (b"", "Failed to parse PDF: no valid xref table found"),
        (b"hello, this is no PDF at all\n" * 20, "Failed to parse PDF: no valid xref table found"),
        (b"%PDF-1.7\n", "Failed to parse PDF: no valid xref table found"),
        (bytes(range(256)) * 64, "Failed to parse PDF: no valid xref table found"),
    ],
)
def test_garbage_and_empty_input(data, message, tmp_path):
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text(data)
    assert str(e.value) == message
    f = tmp_path / "bad.pdf"
    f.write_bytes(data)
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text_from_path(str(f))
    # An empty file says so, with its name.
    assert str(e.value) == (message if data else f"Failed to parse PDF: Empty file: {str(f)!r}")


def test_truncated_file_keeps_what_is_readable():
    # Without its cross-reference table the file is rebuilt by scanning: every page is found.
    data = SAMPLE_BYTES
    cut = data.rindex(b"xref")
    assert _quarnel.extract_text(data[:cut]) == _quarnel.extract_text(data)
    # Cut anywhere: a clear error or the text of the pages that are whole, never a crash. A cut
    # before any page is whole is refused as damaged, not read as an empty document.
    for cut in range(0, len(data), 97):
        try:
            text = _quarnel.extract_text(data[:cut])
        except ValueError as e:
            if str(e).startswith("Failed to parse PDF: "):
                continue
            assert str(e) == "Failed to extract text: damaged file: no page found"
            assert _quarnel.PDFDocument(data[:cut]).get_pages() == []
        else:
            assert text.endswith("\x0c")


def test_file_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text_from_path(str(tmp_path / "missing.pdf"))
    assert str(e.value) == f"Failed to open PDF: No such file or directory: '{tmp_path}/missing.pdf'"
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text_from_path(str(tmp_path))
    assert str(e.value) == f"Failed to mmap PDF: Is a directory: '{tmp_path}'"
    # A NUL would cut the name short and name another file.
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _quarnel.extract_text_from_path(str(SAMPLE) + "\0.txt")
    # An empty file maps to no bytes: it fails to parse, like empty data.
    empty = tmp_path / "empty.pdf"
    empty.write_bytes(b"")
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text_from_path(str(empty))
    assert str(e.value).startswith("Failed to parse PDF: ")


def test_bad_boxes_flow_is_a_parameter_error():
    lp = _quarnel.LAParams()
    lp.boxes_flow = 2.0
    with pytest.raises(ValueError) as e:
        _quarnel.extract_text(SAMPLE_BYTES, laparams=lp)
    assert "InternalError" in [c.__name__ for c in type(e.value).__mro__]
    assert str(e.value) == "boxes_flow should be None, or a number between -1 and +1"
    # The path function opens the file first: a missing file wins over the parameters.
    with pytest.raises(ValueError, match="Failed to open PDF"):
        _quarnel.extract_text_from_path("/no/such/file.pdf", laparams=lp)
    for ok in (1.0, -1.0, None):
        lp.boxes_flow = ok
        assert pages_of(_quarnel.extract_text(SAMPLE_BYTES, laparams=lp)) == [1, 2, 3, 4, 5]


def test_laparams_change_the_layout():
    # With no word margin every character gap breaks words; with boxes_flow None the boxes
    # keep their plain order. Both still give every character.
    plain = _quarnel.extract_text(SAMPLE_BYTES, page_numbers=[0])
    spaced = _quarnel.extract_text(
        SAMPLE_BYTES, page_numbers=[0], laparams=_quarnel.LAParams(word_margin=0.0)
    )
    assert spaced != plain
    assert spaced.replace(" ", "") == plain.replace(" ", "")


def test_second_thread_runs_during_extraction():
    if corpus_missing_reason():
        pytest.skip(corpus_missing_reason())
    data = (corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf").read_bytes()
    lp = _quarnel.LAParams()
    window = {}
    refused = []

    def work():
        window["start"] = time.perf_counter()
        for _ in range(3):
            _quarnel.extract_text(data, laparams=lp, caching=False)
        window["end"] = time.perf_counter()

    ticks = []
    t = threading.Thread(target=work)
    t.start()
    while t.is_alive():
        ticks.append(time.perf_counter())
        try:
            lp.char_margin = 2.0
        except RuntimeError as e:
            refused.append(str(e))
    t.join()
    inside = [x for x in ticks if window["start"] + 0.01 < x < window["end"] - 0.01]
    assert len(inside) > 100
    # While a call holds the parameters, they cannot be changed.
    assert refused and set(refused) == {"Already borrowed"}
    assert lp.char_margin == 2.0


def test_concurrent_calls_agree():
    expected = _quarnel.extract_text(SAMPLE_BYTES)
    results = [None] * 6

    def work(i):
        results[i] = _quarnel.extract_text(SAMPLE_BYTES)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * len(results)


# ---- repair_pdf ----

FLIPPED = (
    b"%PDF-1.4\n1 0 obj << /Type /Page /MediaBox [612 792 0 0] /CropBox [0 0 612 792] >>"
    b"\nendobj\n"
)
REPAIRED = FLIPPED.replace(b"[612 792 0 0]", b"[0 0 612 792]")


def test_repair_pdf_inputs(tmp_path):
    f = tmp_path / "flipped.pdf"
    f.write_bytes(FLIPPED)
    assert _quarnel.repair_pdf(FLIPPED) == REPAIRED
    assert _quarnel.repair_pdf(bytearray(FLIPPED)) == REPAIRED
    assert _quarnel.repair_pdf(memoryview(FLIPPED)) == REPAIRED
    assert _quarnel.repair_pdf(str(f)) == REPAIRED
    assert _quarnel.repair_pdf(f) == REPAIRED  # a path-like object
    with open(f, "rb") as fp:
        fp.seek(10)
        assert _quarnel.repair_pdf(fp) == REPAIRED[10:]
        assert fp.tell() == 10
    assert _quarnel.repair_pdf(io.BytesIO(FLIPPED)) == REPAIRED
    assert type(_quarnel.repair_pdf(FLIPPED)) is bytes
    assert _quarnel.repair_pdf(b"") == b""


REFUSED = "expected bytes-like object, file-like object, or path-like"


@pytest.mark.parametrize("bad,why", [
    (123, ""), (None, ""), (1.5, ""),
    # A path that names no file says why.
    ("/no/such/file.pdf", "; No such file or directory: '/no/such/file.pdf'"),
    (str(SAMPLE) + "\0x", f"; path contains a NUL character: '{SAMPLE}\\x00x'"),
    ("/", "; Is a directory: '/'"),
    # Text that is no path is not repeated whole.
    ("%PDF-1.7 " * 100, "; File name too long: '" + ("%PDF-1.7 " * 100)[:200] + "'..."),
    # ... and is cut between characters (each "é" is two bytes: 199 bytes kept).
    ("x" + "é" * 200, "; File name too long: '" + "x" + "é" * 99 + "'..."),
])
def test_repair_pdf_refuses(bad, why):
    with pytest.raises(TypeError) as e:
        _quarnel.repair_pdf(bad)
    assert str(e.value) == REFUSED + why


def test_repair_pdf_file_object_errors(tmp_path):
    class Failing:
        def read(self):
            raise OSError("disk on fire")

    with pytest.raises(OSError, match="disk on fire"):
        _quarnel.repair_pdf(Failing())
    f = tmp_path / "t.txt"
    f.write_text("text")
    with open(f, "r") as fp:
        with pytest.raises(TypeError):
            _quarnel.repair_pdf(fp)


def test_repair_pdf_unreadable_file(tmp_path):
    import os

    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    f = tmp_path / "locked.pdf"
    f.write_bytes(FLIPPED)
    f.chmod(0)
    with pytest.raises(ValueError, match="^failed to read "):
        _quarnel.repair_pdf(str(f))


def test_repaired_sample_still_extracts():
    assert _quarnel.extract_text(_quarnel.repair_pdf(SAMPLE_BYTES)) == _quarnel.extract_text(
        SAMPLE_BYTES
    )


def test_docstrings_and_signatures():
    assert _quarnel.extract_text.__doc__ == "Extract text from PDF bytes."
    assert _quarnel.extract_text_from_path.__doc__ == (
        "Extract text from a PDF file path, read whole into memory as it opens."
    )
    assert _quarnel.repair_pdf.__doc__ == "Repair a PDF and return the repaired bytes."
    assert _quarnel.extract_text.__text_signature__ == (
        '(data, password="", page_numbers=None, maxpages=0, caching=True, laparams=None)'
    )
    assert _quarnel.repair_pdf.__text_signature__ == "(data)"
    names = _quarnel.__all__
    assert names.index("extract_text") < names.index("extract_text_from_path")
    assert names.index("extract_text_from_path") < names.index("repair_pdf")


MEMORY_SCRIPT = r"""
import os, resource, sys, _quarnel
data = open(sys.argv[1], "rb").read()
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (vm + int(sys.argv[2]) * 2**20, resource.RLIM_INFINITY))
for _ in range(3):
    try:
        _quarnel.extract_text(data)
        print("ok")
    except MemoryError:
        print("MemoryError")
    except ValueError as e:
        print("ValueError", e)
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any limit leaves")
@pytest.mark.parametrize("megabytes", [20, 80, 200])
def test_memory_exhaustion_is_reported_never_a_crash(megabytes):
    if corpus_missing_reason():
        pytest.skip(corpus_missing_reason())
    import subprocess
    import sys

    path = corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"
    run = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, str(path), str(megabytes)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 3
    for line in lines:
        # Memory runs out while pages are laid out (MemoryError) or while the pool's threads
        # are started (the pool's error).
        assert line in ("ok", "MemoryError") or line.startswith(
            "ValueError Failed to extract text: "), line
