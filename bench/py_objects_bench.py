"""Object conversion speed: every indirect object of a large document fetched and converted to
Python values through PDFDocument.getobj (a fresh document per run, since getobj keeps what it
built), plus every page's resolved attribute dictionary; in objects per second, against pypdf's
PdfReader.get_object over the same object numbers.

    .venv/bin/python bench/py_objects_bench.py [FILE] [--repeat N]

Without a file it uses bench/data/objects/big.pdf (ten copies of the corpus's two-column paper
joined with qpdf, made on first use). pypdf lives only in its own environment,
bench/data/venv-pypdf, created on first use from PyPI; it is never a dependency of quarnel.
The ratio is our time divided by theirs, so below 1 means quarnel is faster.
"""
import argparse
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "bench" / "data"
sys.path.insert(0, str(ROOT / "tests" / "python"))
from _paths import corpus_dir  # noqa: E402

PYPDF_VENV = DATA / "venv-pypdf"
PYPDF_SNIPPET = """
import sys, time
from pypdf import PdfReader
from pypdf.generic import IndirectObject
path, repeat, ids = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3].split(",")]
best = None
for _ in range(repeat):
    t = time.perf_counter()
    r = PdfReader(path)
    for i in ids:
        r.get_object(IndirectObject(i, 0, r))
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
"""


def default_file():
    out = DATA / "objects" / "big.pdf"
    if not out.exists():
        out.parent.mkdir(parents=True, exist_ok=True)
        src = str(corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf")
        subprocess.run(["qpdf", "--empty", "--pages"] + [src] * 10 + ["--", str(out)], check=True)
    return out


def object_ids(path):
    out = subprocess.run(["qpdf", "--show-xref", str(path)], capture_output=True, text=True).stdout
    return [int(m.group(1)) for m in re.finditer(r"^(\d+)/\d+: (?:uncompressed|compressed)", out, re.M)]


def best_of(repeat, fn):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def run_quarnel(path, ids, repeat):
    import _quarnel as q
    data = Path(path).read_bytes()

    def objects():
        doc = q.PDFDocument(data)
        for i in ids:
            doc.getobj(i)

    def attrs():
        # Each page's attributes resolved: "Parent" reaches the whole page tree, so each page
        # converts most of the document again.
        for page in q.PDFDocument(data).get_pages():
            page.attrs

    return best_of(repeat, objects), best_of(repeat, attrs)


def run_pypdf(path, ids, repeat):
    py = PYPDF_VENV / "bin" / "python"
    if not py.exists():
        subprocess.run([sys.executable, "-m", "venv", str(PYPDF_VENV)], check=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "pypdf"], check=True)
    out = subprocess.run([str(py), "-c", PYPDF_SNIPPET, str(path), str(repeat), ",".join(map(str, ids))],
                         capture_output=True, text=True, check=True).stdout
    return float(out.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file", nargs="?")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    path = Path(args.file) if args.file else default_file()
    ids = object_ids(path)
    ours, attrs = run_quarnel(path, ids, args.repeat)
    print(f"{path.name}: {len(ids)} objects")
    print(f"quarnel: {ours * 1000:.1f} ms, {len(ids) / ours:,.0f} objects/s")
    print(f"quarnel, every page's resolved attrs: {attrs * 1000:.1f} ms")
    try:
        theirs = run_pypdf(path, ids, args.repeat)
        print(f"pypdf:   {theirs * 1000:.1f} ms, {len(ids) / theirs:,.0f} objects/s")
        print(f"ratio quarnel/pypdf: {ours / theirs:.3f}")
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"pypdf unavailable: {e}")


if __name__ == "__main__":
    main()
