"""Text extraction speed: extract_text over a folder of PDFs, in pages per second on one core
(taskset -c 0) and on all cores, against pdftotext and PyMuPDF's get_text() on the same files.

    .venv/bin/python bench/text_bench.py [FOLDER_OR_FILE ...] [--repeat N]

Without a folder it uses bench/data/text (made on first use: the corpus's text and table files,
the test fixtures, and a 140-page document of ten copies of the two-column paper, joined with
qpdf). PyMuPDF lives only in its own environment, bench/data/venv-pymupdf, created on first use
from PyPI; it is never a dependency of quarnel. The ratios are our time divided by theirs, so
below 1 means quarnel is faster.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "bench" / "data"
sys.path.insert(0, str(ROOT / "tests" / "python"))
from _paths import corpus_dir  # noqa: E402  (honours QUARNEL_CORPUS_DIR and worktrees)

CORPUS = corpus_dir()
MUPDF_VENV = DATA / "venv-pymupdf"

MUPDF_SNIPPET = """
import sys, time, pymupdf
files = sys.argv[2:]
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    for f in files:
        with pymupdf.open(f) as doc:
            for page in doc:
                page.get_text()
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
"""

OURS_SNIPPET = """
import sys, time, _quarnel
files = sys.argv[2:]
blobs = [open(f, "rb").read() for f in files]
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    for b in blobs:
        _quarnel.extract_text(b)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(best)
"""


def default_folder():
    folder = DATA / "text"
    if folder.is_dir() and any(folder.glob("*.pdf")):
        return folder
    folder.mkdir(parents=True, exist_ok=True)
    sources = []
    for sub in ("text", "tables", "structure", "fonts"):
        sources += sorted((CORPUS / sub).glob("*.pdf"))
    sources += sorted((ROOT / "tests" / "fixtures" / "textroad").glob("*.pdf"))
    for s in sources:
        shutil.copy(s, folder / s.name)
    paper = CORPUS / "text" / "pdfjs-tracemonkey-two-column.pdf"
    if paper.is_file() and shutil.which("qpdf"):
        subprocess.run(["qpdf", "--empty", "--pages", *([str(paper)] * 10), "--",
                        str(folder / "paper-x10.pdf")], check=True)
    return folder


def mupdf_python():
    py = MUPDF_VENV / "bin" / "python"
    if not py.exists():
        subprocess.run([sys.executable, "-m", "venv", str(MUPDF_VENV)], check=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "pymupdf"], check=True)
    return py


def run_timed(cmd, one_core):
    if one_core:
        cmd = ["taskset", "-c", "0", *cmd]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def pdftotext_time(files, repeat, one_core):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        for f in files:
            cmd = ["pdftotext", "-q", f, "/dev/null"]
            if one_core:
                cmd = ["taskset", "-c", "0", *cmd]
            subprocess.run(cmd, check=False)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def usable_files(folders):
    import _quarnel

    files, pages = [], 0
    for folder in folders:
        folder = Path(folder)
        for f in [folder] if folder.is_file() else sorted(folder.rglob("*.pdf")):
            try:
                n = _quarnel.extract_text_from_path(str(f)).count("\x0c")
            except ValueError:
                continue  # encrypted with a password, or not a PDF at all
            files.append(str(f))
            pages += n
    return files, pages


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-mupdf", action="store_true", help="skip PyMuPDF")
    args = ap.parse_args()
    folders = args.folders or [default_folder()]
    files, pages = usable_files(folders)
    if not files:
        sys.exit("no readable PDF found")
    cores = len(os.sched_getaffinity(0))
    print(f"{len(files)} files, {pages} pages; {cores} cores available")

    ours = [sys.executable, "-c", OURS_SNIPPET, str(args.repeat), *files]
    t_one = run_timed(ours, one_core=True)
    t_all = run_timed(ours, one_core=False)
    rows = [("quarnel extract_text, 1 core", t_one), (f"quarnel extract_text, {cores} cores", t_all)]
    t_pdftotext = pdftotext_time(files, args.repeat, one_core=True) if shutil.which("pdftotext") else None
    if t_pdftotext is not None:
        rows.append(("pdftotext (one process per file), 1 core", t_pdftotext))
    t_mupdf = None
    if not args.no_mupdf:
        mupdf = [str(mupdf_python()), "-c", MUPDF_SNIPPET, str(args.repeat), *files]
        t_mupdf = run_timed(mupdf, one_core=True)
        rows.append(("PyMuPDF get_text(), 1 core", t_mupdf))
    for name, t in rows:
        print(f"{name:45s} {t:8.3f} s  {pages / t:9.1f} pages/s")
    print(f"speed-up on {cores} cores: {t_one / t_all:.2f}x")
    if t_pdftotext is not None:
        print(f"ratio of our time to pdftotext's (1 core): {t_one / t_pdftotext:.3f}")
    if t_mupdf is not None:
        print(f"ratio of our time to PyMuPDF's (1 core):   {t_one / t_mupdf:.3f}")


if __name__ == "__main__":
    main()
