"""Text extraction speed: extract_text (full layout analysis) against pdftotext and PyMuPDF's
get_text() on the same files, in one run, on one core (taskset -c 0) and on all cores, with
our speed-up and peak memory over 1, 2, 4 and 8 workers (the pool follows the affinity mask).

    .venv/bin/python bench/text_bench.py [FOLDER_OR_FILE ...] [--repeat N]

Without arguments it measures four sets: the book (gnuplot.pdf, 311 pages, from Debian's
gnuplot-doc package, fetched by bench/fetch_book.sh), a large generated document (25 copies of
the corpus's two-column paper joined with qpdf, 350 pages), the corpus (its text and table
files and the test fixtures) and small documents of 14 to 28 pages cut from the book and the
paper with qpdf and a few short corpus files, each timed on its own (a small document must not
be slower on all cores than on one). With arguments, each argument is one set. PyMuPDF lives only in its own environment,
bench/data/venv-pymupdf, created on first use from PyPI; it is never a dependency of quarnel.

The peers are single-threaded; on all cores they run as one would run them there: the pages of
each file split into one contiguous range per core, one process per range, all at once (the
time includes starting those processes). Ratios are our time divided by theirs, so below 1
means quarnel is faster. The load average is printed with each set: figures taken on a busy
machine understate every speed-up.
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

# One share of a parallel run: the pages [first, last) of each file, given as file:first:last.
MUPDF_RANGE_SNIPPET = """
import sys, pymupdf
for arg in sys.argv[1:]:
    f, first, last = arg.rsplit(":", 2)
    with pymupdf.open(f) as doc:
        for i in range(int(first), int(last)):
            doc[i].get_text()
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
# The high-water mark of this process image alone: getrusage's ru_maxrss would also count the
# memory of the benchmark process that forked it.
print(next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:")))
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


def page_shares(files, pages_of, shares):
    """For each of `shares` processes, its contiguous page ranges (file, first, last)."""
    out = [[] for _ in range(shares)]
    for f in files:
        n = pages_of[f]
        for k in range(shares):
            first, last = n * k // shares, n * (k + 1) // shares
            if last > first:
                out[k].append((f, first, last))
    return [share for share in out if share]


def parallel_time(commands, repeat):
    """Best wall time of starting `commands` together, each on one core, and waiting for all."""
    allowed = sorted(os.sched_getaffinity(0))
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        procs = [subprocess.Popen(["taskset", "-c", str(allowed[k % len(allowed)]), *cmd],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for k, cmd in enumerate(commands)]
        for p in procs:
            p.wait()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def pdftotext_parallel_time(files, pages_of, cores, repeat):
    commands = []
    for share in page_shares(files, pages_of, cores):
        script = "; ".join(f"pdftotext -q -f {a + 1} -l {b} '{f}' /dev/null" for f, a, b in share)
        commands.append(["sh", "-c", script])
    return parallel_time(commands, repeat)


def mupdf_parallel_time(mupdf, files, pages_of, cores, repeat):
    commands = [[str(mupdf), "-c", MUPDF_RANGE_SNIPPET, *(f"{f}:{a}:{b}" for f, a, b in share)]
                for share in page_shares(files, pages_of, cores)]
    return parallel_time(commands, repeat)


def usable_files(folders):
    import _quarnel

    files, pages_of = [], {}
    for folder in folders:
        folder = Path(folder)
        for f in [folder] if folder.is_file() else sorted(folder.rglob("*.pdf")):
            try:
                n = _quarnel.extract_text_from_path(str(f)).count("\x0c")
            except ValueError:
                continue  # encrypted with a password, or not a PDF at all
            files.append(str(f))
            pages_of[str(f)] = n
    return files, pages_of


def load_note():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} processors"


def measure(name, folders, args, mupdf):
    files, pages_of = usable_files(folders)
    pages = sum(pages_of.values())
    if not files:
        print(f"\n== {name}: no readable PDF found")
        return
    cores = len(os.sched_getaffinity(0))
    print(f"\n== {name}: {len(files)} files, {pages} pages; {load_note()}")
    workers = [w for w in (1, 2, 4, 8) if w <= cores]
    if cores not in workers:
        workers.append(cores)
    ours = {w: run_ours(files, args.repeat, w) for w in workers}
    t_one, t_all = ours[1][0], ours[cores][0]
    rows = [("quarnel extract_text, 1 core", t_one),
            (f"quarnel extract_text, {cores} cores", t_all)]
    t_pdftotext = t_pdftotext_all = None
    if shutil.which("pdftotext"):
        t_pdftotext = pdftotext_time(files, args.repeat)
        t_pdftotext_all = pdftotext_parallel_time(files, pages_of, cores, args.repeat)
        rows.append(("pdftotext (one process per file), 1 core", t_pdftotext))
        rows.append((f"pdftotext, {cores} processes", t_pdftotext_all))
    t_mupdf = t_mupdf_all = None
    if mupdf is not None:
        cmd = [str(mupdf), "-c", MUPDF_SNIPPET, str(args.repeat), *files]
        t_mupdf = run_timed(cmd, cores=1)
        t_mupdf_all = mupdf_parallel_time(mupdf, files, pages_of, cores, args.repeat)
        rows.append(("PyMuPDF get_text(), 1 core", t_mupdf))
        rows.append((f"PyMuPDF get_text(), {cores} processes", t_mupdf_all))
    for label, t in rows:
        print(f"{label:45s} {t:8.3f} s  {pages / t:9.1f} pages/s")
    if t_pdftotext is not None:
        print(f"ratio of our time to pdftotext's: 1 core {t_one / t_pdftotext:.3f}, "
              f"{cores} cores {t_all / t_pdftotext_all:.3f}")
    if t_mupdf is not None:
        print(f"ratio of our time to PyMuPDF's:   1 core {t_one / t_mupdf:.3f}, "
              f"{cores} cores {t_all / t_mupdf_all:.3f} (against its {cores} processes), "
              f"{t_all / t_mupdf:.3f} (against its one process)")
    print("workers  time (s)  speed-up  peak RSS (MiB)  RSS added per worker (MiB)")
    rss_one = ours[1][1]
    for w in workers:
        t, rss = ours[w]
        per = "" if w == 1 else f"{(rss - rss_one) / 1024 / (w - 1):10.1f}"
        print(f"{w:7d}  {t:8.3f}  {t_one / t:8.2f}  {rss / 1024:14.1f}  {per}")


def small_documents():
    """Documents of 14 to 28 pages cut with qpdf from the book and the paper (when present), and
    a few of the corpus's short ones."""
    out_dir = DATA / "small"
    paper = CORPUS / "text" / "pdfjs-tracemonkey-two-column.pdf"
    b = book()
    cuts = []
    if b is not None:
        cuts += [("book-p1-14.pdf", [str(b), "1-14"]), ("book-p100-119.pdf", [str(b), "100-119"]),
                 ("book-p200-227.pdf", [str(b), "200-227"])]
    if paper.is_file():
        cuts += [("paper-14.pdf", [str(paper)]), ("paper-28.pdf", [str(paper), str(paper)])]
    # Documents of a few milliseconds, where starting or waking threads would cost more than
    # it brings.
    files = [f for f in (CORPUS / "structure" / name for name in (
        "qpdf-hybrid-xref.pdf", "pdfjs-page-labels.pdf", "sample-pdflatex-objstm.pdf",
        "pdfjs-linearized-3-pages.pdf")) if f.is_file()]
    if not shutil.which("qpdf"):
        return files
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, pages in cuts:
        out = out_dir / name
        if not out.is_file():
            subprocess.run(["qpdf", "--empty", "--pages", *pages, "--", str(out)], check=True)
        files.append(out)
    return files


def measure_small(files, args):
    """Each small document on its own: one core against all cores."""
    cores = len(os.sched_getaffinity(0))
    if not files:
        return
    print(f"\n== small documents, each on its own; {load_note()}")
    print(f"{'file':28s} pages  1 core (ms)  {cores} cores (ms)  all/one")
    repeat = max(args.repeat, 20)
    for f in files:
        _, pages_of = usable_files([f])
        one = run_ours([str(f)], repeat, 1)[0]
        alls = run_ours([str(f)], repeat, cores)[0]
        print(f"{f.name:28s} {pages_of.get(str(f), 0):5d}  {one * 1e3:11.2f}  "
              f"{alls * 1e3:14.2f}  {alls / one:7.2f}")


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
    measure_small(small_documents(), args)


if __name__ == "__main__":
    main()
