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


FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "images")


def _jpeg_stream():
    data = open(os.path.join(FIXTURES, "picture-jpg.pdf"), "rb").read()
    doc = _quarnel.PDFDocument(data)
    return doc, doc.getobj(7)


def test_export_pdf_streams(tmp_path):
    doc, jpeg = _jpeg_stream()
    w = ImageWriter(str(tmp_path))
    assert w.export_image("Im0", jpeg) == "Im0_1.jpg"
    want = open(os.path.join(FIXTURES, "picture.jpg"), "rb").read()
    assert (tmp_path / "Im0_1.jpg").read_bytes() == want
    plain = _quarnel.PDFStream({}, bytes(100))
    assert w.export_image("G", plain, srcsize=(10, 10), bits=8, colorspace=["DeviceGray"]) == "G_2.bmp"
    assert w.export_image("G", plain, colorspace=["DeviceGray"]) == "G_3.bin"
    with pytest.raises(TypeError):
        w.export_image("G", plain, srcsize=[10, 10])
    with pytest.raises(TypeError):
        w.export_image("G", plain, srcsize=(10, 10), colorspace="DeviceGray")
    # Data that does not decode is written as it is stored: no image goes without a file.
    damaged = _quarnel.PDFStream({"Filter": _quarnel.LIT("FlateDecode")}, b"\x78\x9c\x01\x02\x03")
    assert w.export_image("D", damaged) == "D_4.bin"
    assert (tmp_path / "D_4.bin").read_bytes() == b"\x78\x9c\x01\x02\x03"


def test_each_export_has_its_own_padding_budget(tmp_path):
    # 64 × 1,048,576 grey pixels declared with one row of data: 64 MiB of zero rows, past the
    # budget of one call, so the data it has is written; a smaller gap is a bitmap, every time.
    w = ImageWriter(str(tmp_path))
    huge = _quarnel.PDFStream({}, bytes(64))
    assert w.export_image("H", huge, srcsize=(64, 1 << 20), colorspace=["DeviceGray"]) == "H_1.bin"
    gap = _quarnel.PDFStream({}, bytes(1024))
    names = [w.export_image("G", gap, srcsize=(1024, 8193), colorspace=["DeviceGray"]) for _ in range(6)]
    assert all(n.endswith(".bmp") for n in names)
    assert sum(f.stat().st_size for f in tmp_path.iterdir()) < 60 << 20
