import os

import pytest

import _quarnel
from _quarnel import ImageWriter


def test_creates_missing_parents_and_reuses_directory(tmp_path):
    target = tmp_path / "a" / "b" / "c"
    ImageWriter(str(target))
    assert target.is_dir()
    ImageWriter(str(target))


def test_refuses_bad_directories(tmp_path):
    f = tmp_path / "file"
    f.write_text("x")
    with pytest.raises(ValueError, match="^Failed to create ImageWriter: io error: "):
        ImageWriter(str(f))
    with pytest.raises(TypeError):
        ImageWriter(tmp_path)  # a path object is not a str


def test_export_needs_a_pdf_stream(tmp_path):
    w = ImageWriter(str(tmp_path))
    with pytest.raises(TypeError, match="stream"):
        w.export_image("Im0", b"\xff\xd8")
    with pytest.raises(TypeError, match="name"):
        w.export_image(1, b"")
    assert os.listdir(tmp_path) == []


def test_registered_after_the_font_classes():
    names = _quarnel.__all__
    assert "ImageWriter" in names
    if "get_widths" in names:
        assert names.index("ImageWriter") == names.index("get_widths") + 1
