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
