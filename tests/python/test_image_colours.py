"""Images in colour spaces that export converts (Separation, DeviceN, Lab, CalRGB, CalGray, and
Indexed over them) come out in the colours pdfimages gives; a space whose colours cannot be
computed, and an image too large to pad, come out as the image's own samples. Decode arrays and
the palette of fax data give the colours a rendering of the page shows."""
import importlib.util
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
    """Pixels of a 1-bit or 8-bit grey or an 8-bit RGB PNG, as an (h, w, 3) array."""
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
    assert (depth, ctype) in ((8, 0), (8, 2), (1, 0)), head
    bpp = 1 if ctype == 0 else 3
    raw = zlib.decompress(idat)
    stride = (w * bpp * depth + 7) // 8
    rows, prev = [], bytearray(stride)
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
    buf = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(h, stride)
    if depth == 1:
        return np.repeat(np.unpackbits(buf, axis=1)[:, :w, None] * 255, 3, axis=2)
    px = buf.reshape(h, w, bpp)
    return np.repeat(px, 3, axis=2) if bpp == 1 else px


def _bmp_depth(path):
    return struct.unpack_from("<H", path.read_bytes(), 28)[0]


def _bmp(path):
    """Pixels of a BMP as written by export (1 or 8 bits through its colour table, or 24 bits), as
    an (h, w, 3) array."""
    data = path.read_bytes()
    off, (w, h), bits = struct.unpack_from("<I", data, 10)[0], struct.unpack_from("<ii", data, 18), _bmp_depth(path)
    line = (w * bits + 7) // 8 // 4 * 4 + (4 if (w * bits + 7) // 8 % 4 else 0)
    rows = np.frombuffer(data[off:off + line * h], dtype=np.uint8).reshape(h, line)[::-1]
    if bits == 24:
        return rows[:, :w * 3].reshape(h, w, 3)[:, :, ::-1]
    table = np.frombuffer(data[54:off], dtype=np.uint8).reshape(-1, 4)[:, 2::-1]
    return table[np.unpackbits(rows, axis=1)[:, :w] if bits == 1 else rows[:, :w]]


def export_all(tmp_path_factory, name, pdf):
    """Every picture of `pdf`, by image name."""
    out = tmp_path_factory.mktemp(name)
    _quarnel.extract_pages_with_images(pdf.read_bytes(), str(out))
    return {f.name.rsplit("_", 1)[0]: f for f in out.iterdir()}


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    return export_all(tmp_path_factory, "ours", SPACES)


def pdfimages_all(tmp_path_factory, name, pdf):
    """Every picture of `pdf` as pdfimages writes it, in page order."""
    if shutil.which("pdfimages") is None:
        pytest.skip("pdfimages (poppler-utils) not installed")
    out = tmp_path_factory.mktemp(name)
    subprocess.run(["pdfimages", "-png", str(pdf), str(out / "p")], check=True, timeout=60,
                   stderr=subprocess.DEVNULL)
    return sorted(out.iterdir())


@pytest.fixture(scope="module")
def theirs(tmp_path_factory):
    return pdfimages_all(tmp_path_factory, "pdfimages", SPACES)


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


# decode-cases.pdf (made by tests/fixtures/images/make_decode_images.py): one image a page, each
# page as many points as its image has pixels. The expected pictures are worked out here from the
# samples the make script stored.
DECODE_CASES = FIXTURES / "images" / "decode-cases.pdf"


def _make_script():
    found = importlib.util.spec_from_file_location("make_decode_images",
                                                   FIXTURES / "images" / "make_decode_images.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


_MADE = _make_script()
BLACK, WHITE, RED, BLUE = (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255)
DARK_BLUE, CREAM = (0x10, 0x20, 0xC0), (0xFF, 0xF0, 0xE0)
# Samples 0 on the left half, 1 on the right.
HALVES = np.tile(np.arange(16) >= 8, (16, 1)).astype(int)


def _pbm(path):
    """The bits of a P4 file, 1 = black."""
    data = path.read_bytes()
    magic, size, rest = data.split(b"\n", 2)
    w, h = map(int, size.split())
    return np.unpackbits(np.frombuffer(rest, dtype=np.uint8).reshape(h, -1), axis=1)[:, :w].astype(int)


# g4.g4 decodes (BlackIs1 false) to 1 where g4.pbm is black; BlackIs1 true gives the other value.
FAX = _pbm(FIXTURES / "images" / "g4.pbm")


def _two(samples, c0, c1):
    return np.where(samples[:, :, None] == 1, np.array(c1), np.array(c0)).astype(np.uint8)


def _grey(values):
    return np.repeat(np.asarray(values, dtype=np.uint8)[:, :, None], 3, axis=2)


_RAMP = np.frombuffer(_MADE.RAMP_8BIT, dtype=np.uint8).reshape(16, 16).astype(int)
_RGB = np.frombuffer(_MADE.RGB_8BIT, dtype=np.uint8).reshape(16, 16, 3)
_PALETTE16 = np.frombuffer(_MADE.PALETTE_16, dtype=np.uint8).reshape(16, 3)

# name: (BMP depth, as before this change; expected picture; whether pdfimages -png gives the
# same: it writes 1-bit palette images in grey, and stencil masks ignoring their Decode).
# "Before" notes what export wrote when it ignored Decode and a fax image's colours.
DECODE_TABLE = {
    # before: black left, white right (the stored samples)
    "Gray1Inv": (1, _two(HALVES, WHITE, BLACK), True),
    "Gray1": (1, _two(HALVES, BLACK, WHITE), True),
    # before: black left
    "Gray8Inv": (8, _two(HALVES, WHITE, BLACK), True),
    # before: the stored ramp 0..255; now 64..191
    "Gray8Ramp": (8, _grey(np.floor(63.75 + _RAMP * 0.5 + 0.5)), True),
    "Gray8Plain": (8, _grey(_RAMP), True),
    # before: the stored colours; now their complements (Decode given by reference)
    "Rgb8Inv": (24, 255 - _RGB, True),
    # before: red left, blue right
    "Idx1Inv": (24, _two(HALVES, BLUE, RED), False),
    # before: palette[column]; now palette[15 - column]
    "Idx4Rev": (24, _PALETTE16[15 - np.tile(np.arange(16), (16, 1))], True),
    "Mask": (1, _two(HALVES, BLACK, WHITE), False),
    # before: painted (black) on the left, where the page shows nothing
    "MaskInv": (1, _two(HALVES, WHITE, BLACK), False),
    # before: each fax case below was the negative of what the page shows; FaxIdxColour was black
    # and white, not dark blue and cream; FaxGray is unchanged
    "FaxIdx": (1, _two(FAX, BLACK, WHITE), True),
    "FaxIdxColour": (1, _two(FAX, DARK_BLUE, CREAM), False),
    "FaxInv": (1, _two(FAX, WHITE, BLACK), True),
    "FaxInvB1": (1, _two(FAX, BLACK, WHITE), True),
    "FaxGray": (1, _two(FAX, BLACK, WHITE), True),
    "FaxMaskInv": (1, _two(FAX, WHITE, BLACK), False),
    "FaxSep": (1, _two(FAX, BLACK, WHITE), True),
}
DECODE_NAMES = [c[0] for c in _MADE.CASES]
assert sorted(DECODE_NAMES) == sorted(DECODE_TABLE)


@pytest.fixture(scope="module")
def decode_exported(tmp_path_factory):
    return export_all(tmp_path_factory, "decode", DECODE_CASES)


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """Each page rendered at four device pixels a point (Splash scales images by four or more
    without smoothing), sampled at the centre of each image pixel."""
    if shutil.which("pdftoppm") is None:
        pytest.skip("pdftoppm (poppler-utils) not installed")
    out = tmp_path_factory.mktemp("pdftoppm")
    subprocess.run(["pdftoppm", "-r", "288", str(DECODE_CASES), str(out / "p")], check=True, timeout=60)
    pages = []
    for f in sorted(out.iterdir()):
        head, size, depth, body = f.read_bytes().split(b"\n", 3)
        w, h = map(int, size.split())
        pages.append(np.frombuffer(body, dtype=np.uint8).reshape(h, w, 3)[2::4, 2::4])
    return pages


@pytest.fixture(scope="module")
def decode_theirs(tmp_path_factory):
    return pdfimages_all(tmp_path_factory, "pdfimages-decode", DECODE_CASES)


@pytest.mark.parametrize("name", DECODE_NAMES)
def test_decode_and_fax_colours_are_the_pages(decode_exported, rendered, decode_theirs, name):
    depth, want, pdfimages_same = DECODE_TABLE[name]
    ours = decode_exported[name]
    # Same kind, depth and size as before: a 1-bit picture stays 1-bit, its colours in its table.
    assert ours.suffix == ".bmp" and _bmp_depth(ours) == depth
    got = _bmp(ours)
    assert np.array_equal(got, want), name
    index = DECODE_NAMES.index(name)
    assert np.array_equal(got, rendered[index]), name
    if pdfimages_same:
        assert np.array_equal(got, _png(decode_theirs[index])), name


def _one_bit_image(extra, data=bytes([0x0F] * 4), cs=b"/DeviceGray"):
    """An 8 x 4 image of 1-bit samples (0 on the left half) in `cs`, with `extra` entries."""
    return _image_pdf(8, 4, cs, data, extra).replace(b"/BitsPerComponent 8", b"/BitsPerComponent 1")


# Decode arrays that cannot be used leave the default; extreme ones are held to the colours and
# indexes there are (1.7e308 written out: their difference overflows a double).
_HUGE = b"17" + b"0" * 307 + b".0"


@pytest.mark.parametrize("extra,cs,left,right", [
    (b"/Decode [1 0 1 0] ", b"/DeviceGray", BLACK, WHITE),  # wrong length: ignored
    (b"/Decode [1 /x] ", b"/DeviceGray", BLACK, WHITE),  # not numbers: ignored
    (b"/Decode [-%s %s] " % (_HUGE, _HUGE), b"/DeviceGray", BLACK, WHITE),
    (b"/Decode [%s -%s] " % (_HUGE, _HUGE), b"/DeviceGray", WHITE, BLACK),
    (b"/Decode [-7 1000] ", b"[/Indexed /DeviceRGB 1 <ff000000ff00>]", RED, (0, 255, 0)),
    (b"/Decode [%s -%s] " % (_HUGE, _HUGE), b"[/Indexed /DeviceRGB 1 <ff000000ff00>]", (0, 255, 0), RED),
    (b"/Decode [%s -%s] " % (_HUGE, _HUGE), b"/DeviceGray", WHITE, BLACK),  # through the 8-bit road
], ids=["wrong length", "not numbers", "far apart", "far apart inverted", "indexes past the palette",
        "indexes far apart", "8 bits far apart"])
def test_unusable_and_extreme_decode_arrays(tmp_path, request, extra, cs, left, right):
    pdf = _one_bit_image(extra, cs=cs)
    if request.node.callspec.id.startswith("8 bits"):
        pdf = _image_pdf(8, 4, cs, bytes([0, 0, 0, 0, 255, 255, 255, 255] * 4), extra)
    _quarnel.extract_pages_with_images(pdf, str(tmp_path))
    [f] = list(tmp_path.iterdir())
    got = _bmp(f)
    assert got.shape == (4, 8, 3)
    assert (got[:, :4] == left).all() and (got[:, 4:] == right).all()
