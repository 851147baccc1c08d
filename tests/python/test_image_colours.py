"""Images in colour spaces that export converts (Separation, DeviceN, Lab, CalRGB, CalGray, and
Indexed over them) come out in the colours pdfimages gives; a space whose colours cannot be
computed, and an image too large to pad, come out as the image's own samples."""
import shutil
import struct
import subprocess
import zlib

import numpy as np
import pytest

import _quarnel
from _paths import FIXTURES

SPACES = FIXTURES / "images" / "converted-spaces.pdf"


def _png(path):
    """Pixels of an 8-bit grey or RGB PNG, as an (h, w, 3) array."""
    data = path.read_bytes()
    pos, idat, head = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype = head[:4]
    assert depth == 8 and ctype in (0, 2), head
    bpp = 1 if ctype == 0 else 3
    raw = zlib.decompress(idat)
    rows, prev, stride = [], bytearray(w * bpp), w * bpp
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    px = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(h, w, bpp)
    return np.repeat(px, 3, axis=2) if bpp == 1 else px


def _bmp(path):
    """Pixels of an 8-bit grey-ramp or 24-bit BMP as written by export, as an (h, w, 3) array."""
    data = path.read_bytes()
    off, w, h, bits = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from("<iiHH", data, 18)[:2], \
        struct.unpack_from("<H", data, 28)[0]
    bpp = bits // 8
    line = (w * bpp + 3) // 4 * 4
    rows = [data[off + y * line:off + y * line + w * bpp] for y in range(h)][::-1]
    px = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(h, w, bpp)
    return np.repeat(px, 3, axis=2) if bpp == 1 else px[:, :, ::-1]


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    out = tmp_path_factory.mktemp("ours")
    _quarnel.extract_pages_with_images(SPACES.read_bytes(), str(out))
    return {f.name.rsplit("_", 1)[0]: f for f in out.iterdir()}


@pytest.fixture(scope="module")
def theirs(tmp_path_factory):
    if shutil.which("pdfimages") is None:
        pytest.skip("pdfimages (poppler-utils) not installed")
    out = tmp_path_factory.mktemp("pdfimages")
    subprocess.run(["pdfimages", "-png", str(SPACES), str(out / "p")], check=True, timeout=60,
                   stderr=subprocess.DEVNULL)
    return sorted(out.iterdir())


# Drawing order on the page, as pdfimages numbers them; mean difference per channel allowed
# (more through a CMYK alternate, where the formulas from CMYK to RGB differ).
CASES = [
    ("SepExp", 10), ("SepCalc", 30), ("SepTable", 10), ("SepStitch", 10), ("DevNCmyk", 30),
    ("DevNTable", 10), ("LabD50", 10), ("CalRgb", 10), ("CalRgbD50", 10), ("CalGray", 10),
    ("IdxSep", 10), ("IdxLab", 10),
]


@pytest.mark.parametrize("index,name,tolerance", [(i, n, t) for i, (n, t) in enumerate(CASES)])
def test_converted_colours_match_pdfimages(exported, theirs, index, name, tolerance):
    ours = exported[name]
    assert ours.suffix == ".bmp", ours
    got, want = _bmp(ours).astype(int), _png(theirs[index]).astype(int)
    assert got.shape == want.shape
    diff = np.abs(got - want).reshape(-1, 3).mean(axis=0)
    assert diff.max() <= tolerance, (name, diff)
    # Not a flat picture that happens to be near on average: the picture varies as theirs does.
    assert got.std() > 10 and np.corrcoef(got.ravel(), want.ravel())[0, 1] > 0.9, name


def test_unusable_tint_transform_writes_the_samples(exported):
    ours = exported["SepBad"]
    assert ours.suffix == ".bin"
    assert ours.read_bytes() == bytes(min(255, x * 11 + y * 3) for y in range(16) for x in range(24))


def _image_pdf(width, height, cs, data, extra=b"", more_objects=()):
    """A one-page PDF drawing one 8-bit image (object 4) in colour space `cs`."""
    from _pdf_writer import write_pdf
    content = b"q 100 0 0 100 0 0 cm /Im0 Do Q"
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R "
        b"/Resources << /XObject << /Im0 4 0 R >> >> >>",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8 "
        b"%s/Length %d >>\nstream\n" % (width, height, cs, extra, len(data)) + data + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        *more_objects,
    ])


def _indexed_image(width, height, data, cs=b"[/Indexed /DeviceRGB 1 <ff000000ff00>]"):
    return _image_pdf(width, height, cs, data)


# An indexed image whose missing rows would take more padding than one export may write is
# written as its own data: the indices, not their colours, and not nothing.
@pytest.mark.parametrize("data", [b"\x01\x00\x01", bytes([1, 0] * 6000)], ids=["under a row", "two rows"])
@pytest.mark.parametrize("cs", [b"[/Indexed /DeviceRGB 1 <ff000000ff00>]",
                                b"[/Indexed [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] "
                                b"/C0 [1] /C1 [0] /N 1 >>] 1 <00ff>]"], ids=["rgb", "separation"])
def test_indexed_past_the_padding_budget_keeps_its_data(tmp_path, data, cs):
    _quarnel.extract_pages_with_images(_indexed_image(6000, 6000, data, cs), str(tmp_path))
    files = list(tmp_path.iterdir())
    assert [f.suffix for f in files] == [".bin"]
    assert files[0].read_bytes() == data


def _tint_image(width, height, inks, data, function_obj):
    """One image in a DeviceN (or, for one ink, Separation) space over DeviceRGB whose tint
    transform is object 6, given as its text."""
    names = b" ".join(b"/Ink%d" % i for i in range(inks))
    cs = (b"[/Separation /Ink0 /DeviceRGB 6 0 R]" if inks == 1
          else b"[/DeviceN [%s] /DeviceRGB 6 0 R]" % names)
    return _image_pdf(width, height, cs, zlib.compress(data), b"/Filter /FlateDecode ", [function_obj])


def _calc(domain, program):
    return (b"<< /FunctionType 4 /Domain [%s] /Range [0 1 0 1 0 1] /Length %d >>\nstream\n"
            % (domain, len(program)) + program + b"\nendstream")


_DISTINCT = bytes(v for y in range(128) for x in range(256) for v in (x, y, (x * 7 + y * 3) & 255))

# Tint transforms that cannot be evaluated, or only past the work one export may spend: the
# image is written as its samples, and soon.
HOSTILE = [
    ("stitching that holds itself", 1, bytes(range(64)),
     b"<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [6 0 R] >>"),
    ("calculator nested past the bound", 1, bytes(range(64)),
     _calc(b"0 1", b"{ " + b"true { " * 70 + b"0 0 0 " + b"} if " * 70 + b"}")),
    ("sampled table past the bound", 1, bytes(range(64)),
     b"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [100000000] /BitsPerSample 8 "
     b"/Length 3 >>\nstream\nabc\nendstream"),
    ("calculator run-time error", 1, bytes(range(0, 256, 4)), _calc(b"0 1", b"{ 0.5 gt { pop pop pop } if 0 0 0 }")),
    ("work past the budget", 3, _DISTINCT, _calc(b"0 1 0 1 0 1", b"{ " + b"1 pop " * 30000 + b"}")),
]


@pytest.mark.parametrize("inks,data,function_obj", [c[1:] for c in HOSTILE], ids=[c[0] for c in HOSTILE])
def test_unusable_or_costly_tint_transforms_write_the_samples(tmp_path, inks, data, function_obj):
    width = 256 if len(data) == len(_DISTINCT) else 8
    height = len(data) // (width * inks)
    _quarnel.extract_pages_with_images(_tint_image(width, height, inks, data, function_obj), str(tmp_path))
    files = list(tmp_path.iterdir())
    assert [f.suffix for f in files] == [".bin"]
    assert files[0].read_bytes() == data
