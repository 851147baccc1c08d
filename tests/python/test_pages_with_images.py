"""Page layouts with image export from Python: the images land as files in the folder (created
when missing), and the pages are those of extract_pages."""
import pytest

import _quarnel
from _paths import FIXTURES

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
