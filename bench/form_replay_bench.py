"""Forms replayed many times over: CPU time per page when each page draws one form 50,000
times, the form made of one kind of operator (4,000 of them; the file is a few KB), on the text
and layout-object roads. Each (shape, road) runs in a child process of its own:

    .venv/bin/python bench/form_replay_bench.py [--python PATH ...] [--pages 5] [--timeout 300]

--python may be given more than once (an old build's interpreter beside this one). The aim:
every file of at most 100 KB within 2 s a page.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
from _pdf_writer import write_pdf  # noqa: E402

# One operator (with its operands) of each kind; the form repeats it to 4,000 operators.
KINDS = {
    "q-Q": (b"q Q\n", 2),
    "cm": (b"1 0 0 1 0 0 cm\n", 1),
    "font": (b"/F1 1 Tf\n", 1),
    "text-objects": (b"BT ET\n", 2),
    "colour": (b"0.5 g\n", 1),
    "marked": (b"/P BMC EMC\n", 2),
    "empty-show": (b"BT () Tj ET\n", 3),
    "paths": (b"0 0 m 1 1 l S\n", 3),
}


def form_file(kind, pages, runs=50_000, ops=4000):
    piece, per = KINDS[kind]
    form = zlib.compress(piece * (ops // per), 9)
    page = zlib.compress(b"/Fm Do\n" * runs + b"BT /F1 10 Tf 40 700 Td (end of page) Tj ET\n", 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        None,
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        b">> >> /Filter /FlateDecode /Length %d >>\nstream\n" % len(form) + form + b"\nendstream",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(page) + page + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    first = len(objects) + 1
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % (first + i) for i in range(pages)), pages)
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                b"/Resources << /XObject << /Fm 3 0 R >> /Font << /F1 5 0 R >> >> >>"] * pages
    return write_pdf(objects)


CHILD = r"""
import sys, time, _quarnel
data = open(sys.argv[1], "rb").read()
road = sys.argv[2]
start = time.process_time()
if road == "text":
    out = _quarnel.extract_text(data)
    ok = out.count("end of page")
else:
    out = _quarnel.extract_pages(data)
    ok = len(out)
print(time.process_time() - start, ok)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", action="append", default=None)
    ap.add_argument("--pages", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()
    pythons = args.python or [sys.executable]
    folder = tempfile.TemporaryDirectory()
    print("%-14s %6s %-6s " % ("form of", "bytes", "road") + "".join("%-28s" % p[-40:] for p in pythons))
    for kind in KINDS:
        path = os.path.join(folder.name, kind + ".pdf")
        data = form_file(kind, args.pages)
        with open(path, "wb") as f:
            f.write(data)
        for road in ("text", "pages"):
            row = "%-14s %6d %-6s " % (kind, len(data), road)
            for py in pythons:
                try:
                    out = subprocess.run([py, "-c", CHILD, path, road], capture_output=True,
                                         text=True, timeout=args.timeout)
                    cpu, ok = out.stdout.split()
                    row += "%-28s" % ("%7.2f s/page (%s pages)" % (float(cpu) / args.pages, ok))
                except subprocess.TimeoutExpired:
                    row += "%-28s" % ("past %.0f s" % args.timeout)
                except ValueError:
                    row += "%-28s" % ("failed: " + out.stderr.strip()[-20:])
            print(row, flush=True)


if __name__ == "__main__":
    main()
