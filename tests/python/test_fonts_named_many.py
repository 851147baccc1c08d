"""One font value named from many places costs what the names cost, not the value again for each
use: a width array named by many fonts, a descendant font shared by many Type0 fonts, one font
named under many resource names. Each file is read in a child whose address space is limited to
what it holds plus 400 MiB, which reading the value once a use runs out of. A "W" entry past the
cap on widths given by reference is dropped whole: its ids take the font's default width."""
import re
import shutil
import subprocess
import sys

import pytest

import _quarnel
from _pdf_writer import write_pdf
from _sanitizers import UNDER_ASAN


def numbers(n):
    return b" ".join(b"%d" % (250 + i % 500) for i in range(n))


def stream(data):
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)


def pdf(objects, fonts, code):
    """Objects 1 to 4 (catalog, pages, page, content) before `objects`, numbered from 5; the
    page's /Font dictionary holds `fonts` [(name, object number)], each showing `code` once."""
    content = b"BT " + b" ".join(b"/%s 10 Tf %s Tj" % (n, code) for n, _ in fonts) + b" ET"
    font_dict = b" ".join(b"/%s %d 0 R" % (n, o) for n, o in fonts)
    return write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> >> "
        b"/Contents 4 0 R >>" % font_dict,
        stream(content),
    ] + objects)


def descendant(w, dw=1000):
    return (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
            b"(Adobe) /Ordering (Identity) /Supplement 0 >> /DW %d /W %s >>" % (dw, w))


def type0(descendant_ref, extra=b""):
    return (b"<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H %s "
            b"/DescendantFonts [%s] >>" % (extra, descendant_ref))


class Objects(list):
    def add(self, body):
        self.append(body)
        return len(self) + 4


def cid_w_item(n):
    """n Type0 fonts, each with a descendant of its own whose W is [0 R], R 65,536 widths."""
    objs = Objects()
    widths = objs.add(b"[" + numbers(65536) + b"]")
    fonts = [(b"F%d" % i, objs.add(type0(b"%d 0 R" % objs.add(descendant(b"[0 %d 0 R]" % widths)))))
             for i in range(n)]
    return pdf(objs, fonts, b"<0001>")


def cid_w_ref(n):
    """n Type0 fonts whose descendants' W is a reference to one W of 65,535 widths."""
    objs = Objects()
    w = objs.add(b"[0 [" + numbers(65535) + b"]]")
    fonts = [(b"F%d" % i, objs.add(type0(b"%d 0 R" % objs.add(descendant(b"%d 0 R" % w)))))
             for i in range(n)]
    return pdf(objs, fonts, b"<0001>")


def simple_widths(n):
    """n simple fonts whose Widths is a reference to one array of 60,000 numbers."""
    objs = Objects()
    widths = objs.add(b"[" + numbers(60000) + b"]")
    fonts = [(b"F%d" % i, objs.add(b"<< /Type /Font /Subtype /TrueType /BaseFont /Plain "
                                   b"/FirstChar 0 /LastChar 255 /Widths %d 0 R >>" % widths))
             for i in range(n)]
    return pdf(objs, fonts, b"(A)")


def type0_names(n):
    """One Type0 font whose descendant has 60,000 widths in place, under n names."""
    objs = Objects()
    font = objs.add(type0(b"%d 0 R" % objs.add(descendant(b"[0 [" + numbers(60000) + b"]]"))))
    return pdf(objs, [(b"F%d" % i, font) for i in range(n)], b"<0001>")


def type0_desc(n):
    """n Type0 fonts sharing that descendant by reference."""
    objs = Objects()
    desc = objs.add(descendant(b"[0 [" + numbers(60000) + b"]]"))
    return pdf(objs, [(b"F%d" % i, objs.add(type0(b"%d 0 R" % desc))) for i in range(n)],
               b"<0001>")


LIMITED = r"""
import os, resource, sys, _quarnel
data = open(sys.argv[1], "rb").read()
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (vm + 400 * 2**20, resource.RLIM_INFINITY))
try:
    pages = _quarnel.extract_pages(data)
except MemoryError:
    print("MemoryError")
    sys.exit()
def chars(items):
    for i in items:
        if type(i).__name__ == "LTChar":
            yield i
        elif hasattr(i, "__iter__"):
            yield from chars(i)
widths = {round(c.bbox[2] - c.bbox[0], 3) for c in chars(pages[0])}
print(len(list(chars(pages[0]))), sorted(widths))
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than a limit")
@pytest.mark.parametrize("make,n,width", [
    (cid_w_item, 300, 2.51),     # the width of CID 1: 251/1000 of 10 pt
    (cid_w_ref, 300, 2.51),
    (simple_widths, 300, 3.15),  # code 65: 250 + 65
    (type0_names, 300, 2.51),
    (type0_desc, 300, 2.51),
])
def test_value_named_from_many_places_is_read_once(tmp_path, make, n, width):
    path = tmp_path / "named.pdf"
    path.write_bytes(make(n))
    out = subprocess.run([sys.executable, "-c", LIMITED, str(path)], capture_output=True,
                         text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[0] == "%d [%s]" % (n, width)


def cap_pdf():
    """A CID font whose W names one array of 1,000 widths of 20 seventy times, from CID 0 in
    steps of 1,000, default width 100, showing CIDs 64,999 and 65,000 at 20 pt."""
    objs = Objects()
    arr = objs.add(b"[" + b" 20" * 1000 + b"]")
    w = b"[" + b" ".join(b"%d %d 0 R" % (1000 * i, arr) for i in range(70)) + b"]"
    tu = objs.add(stream(b"2 beginbfchar\n<FDE7> <0041>\n<FDE8> <0042>\nendbfchar"))
    font = objs.add(type0(b"%d 0 R" % objs.add(descendant(w, dw=100)), b"/ToUnicode %d 0 R" % tu))
    return pdf(objs, [(b"F0", font)], b"<FDE7> Tj 20 0 Td <FDE8>").replace(b"10 Tf", b"20 Tf")


def test_w_entry_past_the_cap_takes_the_default_width(tmp_path):
    data = cap_pdf()
    def walk(items):
        for i in items:
            if type(i).__name__ == "LTChar":
                yield i
            elif hasattr(i, "__iter__"):
                yield from walk(i)

    chars = list(walk(_quarnel.extract_pages(data)[0]))
    # CID 64,999 is in the 65th entry, within the cap: its array's 20/1000 of 20 pt. CID 65,000
    # opens the 66th, dropped whole: the default 100/1000, never a width read across entries.
    assert [(c.get_text(), round(c.bbox[2] - c.bbox[0], 3)) for c in chars] == [("A", 0.4),
                                                                                 ("B", 2.0)]
    if shutil.which("pdftotext") is None:
        return
    path = tmp_path / "cap.pdf"
    path.write_bytes(data)
    out = subprocess.run(["pdftotext", "-bbox", str(path), "-"], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    # pdftotext reads every entry: the array's width, as our first glyph has.
    words = re.findall(r'xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>(\w+)<', out)
    assert [(t, round(float(b) - float(a), 1)) for a, b, t in words] == [("A", 0.4), ("B", 0.4)]
