"""Text extraction speed: extract_text (full layout analysis) against pdftotext and PyMuPDF's
get_text() on the same files, in one run, on one core (taskset -c 0) and on all cores, with
our speed-up and peak memory over 1, 2, 4 and 8 workers (the pool follows the affinity mask).

    .venv/bin/python bench/text_bench.py [FOLDER_OR_FILE ...] [--repeat N]

Without arguments it measures three sets: the book (gnuplot.pdf, 311 pages, from Debian's
gnuplot-doc package, fetched by bench/fetch_book.sh), a large generated document (25 copies of
the corpus's two-column paper joined with qpdf, 350 pages) and the corpus (its text and table
files and the test fixtures). With arguments, each argument is one set. PyMuPDF lives only in
its own environment, bench/data/venv-pymupdf, created on first use from PyPI; it is never a
dependency of quarnel. Ratios are our time divided by theirs, so below 1 means quarnel is faster.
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
import resource, sys, time, _quarnel
files = sys.argv[2:]
blobs = [open(f, "rb").read() for f in files]
best = None
for _ in range(int(sys.argv[1])):
    t = time.perf_counter()
    for b in blobs:
        _quarnel.extract_text(b)
    t = time.perf_counter() - t
    best = t if best is None else min(best, t)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
print(best)
"""


def corpus_folder():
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
    return folder


def generated_document():
    out = DATA / "generated" / "paper-x25.pdf"
    paper = CORPUS / "text" / "pdfjs-tracemonkey-two-column.pdf"
    if not out.is_file() and paper.is_file() and shutil.which("qpdf"):
        out.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["qpdf", "--empty", "--pages", *([str(paper)] * 25), "--", str(out)],
                       check=True)
    return out if out.is_file() else None


def book():
    try:
        out = subprocess.run(["bash", str(ROOT / "bench" / "fetch_book.sh")], check=True,
                             capture_output=True, text=True).stdout
    except subprocess.CalledProcessError as e:
        print(f"book not available: {e.stderr.strip()}")
        return None
    return Path(out.strip().splitlines()[-1])


def mupdf_python():
    py = MUPDF_VENV / "bin" / "python"
    if not py.exists():
        subprocess.run([sys.executable, "-m", "venv", str(MUPDF_VENV)], check=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "pymupdf"], check=True)
    return py


def cpu_list(cores):
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in allowed[:cores])


def run_timed(cmd, cores=None):
    """Best time of the snippet on the first `cores` allowed processors (all when None)."""
    if cores is not None:
        cmd = ["taskset", "-c", cpu_list(cores), *cmd]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def run_ours(files, repeat, cores):
    """(best time, peak resident KiB) of extract_text over `files` on `cores` processors."""
    cmd = ["taskset", "-c", cpu_list(cores), sys.executable, "-c", OURS_SNIPPET, str(repeat),
           *files]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(out[-1]), int(out[-2])


def pdftotext_time(files, repeat):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        for f in files:
            cmd = ["taskset", "-c", cpu_list(1), "pdftotext", "-q", f, "/dev/null"]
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


def measure(name, folders, args, mupdf):
    files, pages = usable_files(folders)
    if not files:
        print(f"\n== {name}: no readable PDF found")
        return
    cores = len(os.sched_getaffinity(0))
    print(f"\n== {name}: {len(files)} files, {pages} pages")
    workers = [w for w in (1, 2, 4, 8) if w <= cores]
    if cores not in workers:
        workers.append(cores)
    ours = {w: run_ours(files, args.repeat, w) for w in workers}
    t_one, t_all = ours[1][0], ours[cores][0]
    rows = [("quarnel extract_text, 1 core", t_one),
            (f"quarnel extract_text, {cores} cores", t_all)]
    t_pdftotext = pdftotext_time(files, args.repeat) if shutil.which("pdftotext") else None
    if t_pdftotext is not None:
        rows.append(("pdftotext (one process per file), 1 core", t_pdftotext))
    t_mupdf = t_mupdf_all = None
    if mupdf is not None:
        cmd = [str(mupdf), "-c", MUPDF_SNIPPET, str(args.repeat), *files]
        t_mupdf = run_timed(cmd, cores=1)
        t_mupdf_all = run_timed(cmd)
        rows.append(("PyMuPDF get_text(), 1 core", t_mupdf))
        rows.append((f"PyMuPDF get_text(), {cores} cores", t_mupdf_all))
    for label, t in rows:
        print(f"{label:45s} {t:8.3f} s  {pages / t:9.1f} pages/s")
    if t_pdftotext is not None:
        print(f"ratio of our time to pdftotext's: 1 core {t_one / t_pdftotext:.3f}, "
              f"{cores} cores {t_all / t_pdftotext:.3f}")
    if t_mupdf is not None:
        print(f"ratio of our time to PyMuPDF's:   1 core {t_one / t_mupdf:.3f}, "
              f"{cores} cores {t_all / t_mupdf:.3f} (against PyMuPDF on 1 core)")
    print("workers  time (s)  speed-up  peak RSS (MiB)")
    for w in workers:
        t, rss = ours[w]
        print(f"{w:7d}  {t:8.3f}  {t_one / t:8.2f}  {rss / 1024:14.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--no-mupdf", action="store_true", help="skip PyMuPDF")
    args = ap.parse_args()
    mupdf = None if args.no_mupdf else mupdf_python()
    print(f"{len(os.sched_getaffinity(0))} cores available")
    if args.folders:
        for f in args.folders:
            measure(str(f), [f], args, mupdf)
        return
    b = book()
    if b is not None:
        measure(f"book: {b.name} from Debian gnuplot-doc", [b], args, mupdf)
    g = generated_document()
    if g is not None:
        measure(f"generated: {g.name}", [g], args, mupdf)
    measure("corpus and fixtures", [corpus_folder()], args, mupdf)


if __name__ == "__main__":
    main()
