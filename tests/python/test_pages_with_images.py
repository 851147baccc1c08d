"""Page layouts with image export from Python: the images land as files in the folder (created
when missing), and the pages are those of extract_pages."""
import os

import pytest

import _quarnel
from _paths import FIXTURES
from _pdf_writer import write_pdf

JPG = FIXTURES / "images" / "picture-jpg.pdf"


def _texts(pages):
    return [(p.pageid, p.bbox, len(p)) for p in pages]


@pytest.mark.parametrize("from_path", [False, True])
def test_jpeg_page_exports_one_jpg_into_a_new_folder(tmp_path, from_path):
    out = tmp_path / "made" / "here"
    if from_path:
        pages = _quarnel.extract_pages_with_images_from_path(str(JPG), str(out))
    else:
        pages = _quarnel.extract_pages_with_images(JPG.read_bytes(), str(out))
    files = sorted(p.name for p in out.iterdir())
    assert [f for f in files if f.endswith(".jpg")] and len(files) == 1
    assert (out / files[0]).read_bytes() == (FIXTURES / "images" / "picture.jpg").read_bytes()
    assert _texts(pages) == _texts(_quarnel.extract_pages(JPG.read_bytes()))
    # The layout's image names the file written for it; a road that writes no files names none.
    assert _images_files_and_text(pages)[0] == files
    assert _images_files_and_text(_quarnel.extract_pages(JPG.read_bytes()))[0] == [None]


def test_errors(tmp_path):
    with pytest.raises(TypeError):
        _quarnel.extract_pages_with_images(JPG.read_bytes(), b"bytes-dir")
    blocker = tmp_path / "file"
    blocker.write_text("not a folder")
    with pytest.raises(ValueError, match="^Failed to extract pages: "):
        _quarnel.extract_pages_with_images(JPG.read_bytes(), str(blocker / "sub"))
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _quarnel.extract_pages_with_images(b"not a pdf", str(tmp_path))


@pytest.mark.parametrize("from_path", [False, True])
def test_nul_in_output_dir_is_refused(tmp_path, from_path):
    bad = str(tmp_path / "made") + "\0rest"
    with pytest.raises(ValueError, match="NUL"):
        if from_path:
            _quarnel.extract_pages_with_images_from_path(str(JPG), bad)
        else:
            _quarnel.extract_pages_with_images(JPG.read_bytes(), bad)
    assert not (tmp_path / "made").exists()


def _page_with_images(names):
    """One page drawing a 2 × 1 grey image under each XObject name given."""
    xobjects = b" ".join(b"/%s 4 0 R" % n for n in names)
    content = b"".join(b"q 10 0 0 10 %d 10 cm /%s Do Q\n" % (20 * i, n) for i, n in enumerate(names))
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 5 0 R "
        b"/Resources << /XObject << %s >> >> >>" % xobjects,
        b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
        b"/BitsPerComponent 8 /Length 2 >>\nstream\n\x10\x20\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ])


def test_long_image_names_are_cut(tmp_path):
    names = [b"N" * 300, b"N" * 300 + b"x", b"Im0"]
    pages = _quarnel.extract_pages_with_images(_page_with_images(names), str(tmp_path))
    assert len(pages) == 1
    files = sorted(os.listdir(tmp_path))
    assert files == sorted(["N" * 200 + "_1.bmp", "N" * 200 + "_2.bmp", "Im0_3.bmp"])


# What one call writes is bounded in files and in bytes, in proportion to the file (the floors
# and shares of src/core/limits.hpp): past it a draw writes no file and the page goes on.
FILES_FLOOR, INPUT_BYTES_PER_FILE = 10_000, 16
BYTES_FLOOR, BYTES_PER_INPUT_BYTE = 256 << 20, 64


def _drawn_many_times(width, form_draws, per_form, flate=True):
    import zlib
    samples = zlib.compress(bytes(width * width), 9)
    form = b"q 1 0 0 1 1 1 cm /Im Do Q\n" * per_form
    content = b"/Fm Do\n" * form_draws + b"BT /F1 12 Tf 72 700 Td (AFTER) Tj ET"
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm 5 0 R >> "
        b"/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /Im 6 0 R >> >> "
        b"/Length %d >>\nstream\n%s\nendstream" % (len(form), form),
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent 8 "
        b"/ColorSpace /DeviceGray /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream"
        % (width, width, len(samples), samples),
    ])


def _images_files_and_text(pages):
    """The file of each image draw, in drawing order, and the text of the pages."""
    files, text, stack = [], [], list(reversed(list(pages)))
    while stack:
        item = stack.pop()
        if type(item).__name__ == "LTImage":
            files.append(item.file)
        if type(item).__name__.startswith("LTTextBox"):
            text.append(item.get_text())
        elif hasattr(item, "__iter__"):
            stack.extend(reversed(list(item)))
    return files, "".join(text)


@pytest.mark.parametrize("shape", ["files", "bytes"])
def test_what_one_call_writes_is_bounded_by_the_input(tmp_path, shape):
    # files: a 1x1 image drawn 15,000 times through a form (1 KB); bytes: a 2,048 x 2,048 grey
    # image (a 4 MiB bitmap) drawn 100 times (6 KB). Every draw before the bound has its file,
    # none after it; the layout keeps every draw and the page's own text after them; two runs
    # write the same files.
    data = _drawn_many_times(1, 150, 100) if shape == "files" else _drawn_many_times(2048, 10, 10)
    draws = 15_000 if shape == "files" else 100
    if shape == "files":
        allowed = FILES_FLOOR + len(data) // INPUT_BYTES_PER_FILE
    else:
        allowed = (BYTES_FLOOR + BYTES_PER_INPUT_BYTE * len(data)) // (54 + 1024 + 2048 * 2048)
    assert allowed < draws
    runs = []
    for run in range(2):
        out = tmp_path / str(run)
        pages = _quarnel.extract_pages_with_images(data, str(out))
        files = sorted(p.name for p in out.iterdir())
        runs.append(files)
        assert len(files) == allowed
        assert sum((out / f).stat().st_size for f in files) <= BYTES_FLOOR + BYTES_PER_INPUT_BYTE * len(data)
        # Each draw names its own file, in drawing order; a draw past the bound names none.
        named, text = _images_files_and_text(pages)
        assert text == "AFTER\n"
        assert named == [f"Im_{i}.bmp" for i in range(1, allowed + 1)] + [None] * (draws - allowed)
        for f in files:
            (out / f).unlink()
    assert runs[0] == runs[1]
    assert runs[0] == sorted(f"Im_{i}.bmp" for i in range(1, allowed + 1))
