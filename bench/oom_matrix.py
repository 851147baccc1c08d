"""How calls end when memory runs out: counts per outcome of two matrices, for before/after
comparisons of builds (not a test; tests/python/test_out_of_memory.py holds the cheap version).

1. One failed Python allocation: for every road of tests/python/_oom_child.py (extract_pages and
   process_pages walked to their leaves, get_pages, a page's attrs and resources, the table
   call, extract_text; constructing LAParams and a Python subclass of it), allocation number n
   made to fail (n = 0, 9, ..., 396 on the roads, 0 ... 29 on the constructors), one forked
   child per case, on tests/fixtures/tables/ruled-pages.pdf (40 pages of ruled tables,
   pdfLaTeX).
2. Address-space limits (RLIMIT_AS) of 150 to 700 MiB in all, 23 of them, over extract_pages
   and process_pages on the benchmark book (bench/fetch_book.sh), each in a fresh process
   limited before the call; "full" when its pages' outline matches an unlimited run's.
3. Address-space limits of 0 to 400 MiB over what the process uses, every 4 MiB, each run
   three times, over extract_pages_async on the small file, each in a fresh process; a run
   still going after 60 s counts as "hang".

    PYTHONPATH=/path/to/old/site .venv/bin/python bench/oom_matrix.py   # another build (a folder
                                                                         # holding its _quarnel)
    .venv/bin/python bench/oom_matrix.py [--details]

A case is "full" only when its result equals the same call's result without the failure.
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHILD = HERE.parent / "tests" / "python" / "_oom_child.py"
ROADS = ["extract_pages", "process_pages", "get_pages", "attrs", "resources", "tables",
         "extract_text"]
CONSTRUCTORS = ["LAParams", "LAParams subclass"]


def run_child(mode, road, path, cases, *extra, timeout=1800):
    try:
        out = subprocess.run([sys.executable, str(CHILD), mode, road, str(path), ",".join(cases),
                              *extra], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return [(c, "hang") for c in cases]
    lines = out.stdout.splitlines()
    if out.returncode != 0 or len(lines) != len(cases):
        return [(c, "child failed: exit %d: %s" % (out.returncode, out.stderr[-300:]))
                for c in cases]
    return [tuple(line.split(" ", 1)) for line in lines]


def kind(outcome):
    return outcome.split(":", 1)[0] if ":" in outcome else outcome


def report(title, results, details):
    print("== " + title)
    total = collections.Counter()
    for road, cases in results.items():
        counts = collections.Counter(kind(o) for _, o in cases)
        total.update(counts)
        print("  %-18s %s" % (road, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
        if details:
            for case, o in cases:
                if o not in ("full", "MemoryError"):
                    print("      %s: %s" % (case, o))
    print("  %-18s %s (%d cases)" % ("all", ", ".join("%s %d" % kv for kv in sorted(total.items())),
                                     sum(total.values())))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--details", action="store_true", help="print every case that is not full "
                    "or MemoryError")
    ap.add_argument("--jobs", type=int, default=6)
    args = ap.parse_args()
    book = subprocess.run(["bash", str(HERE / "fetch_book.sh")], capture_output=True, text=True,
                          check=True).stdout.strip()
    small = HERE.parent / "tests" / "fixtures" / "tables" / "ruled-pages.pdf"
    road_ns = [str(n) for n in range(0, 400, 9)]
    ctor_ns = [str(n) for n in range(30)]
    limits = [str(150 + 25 * i) for i in range(23)]
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for road in ROADS:
            # Two warm children per road, so the pool stays busy.
            for half in (road_ns[0::2], road_ns[1::2]):
                jobs.setdefault(("nomemory", road), []).append(
                    pool.submit(run_child, "nomemory", road, small, half))
        for road in CONSTRUCTORS:
            jobs[("nomemory", road)] = [pool.submit(run_child, "nomemory", road, small, ctor_ns)]
        for road in ("extract_pages", "process_pages"):
            # A fresh child per limit, limited from the start, as a caller's process would be.
            reference = run_child("cold", road + " call", book, ["0"], "-")[0][1]
            jobs[("rlimit", road)] = [pool.submit(run_child, "cold", road + " call", book, [limit],
                                                  reference) for limit in limits]
        reference = run_child("cold", "extract_pages_async", small, ["0"], "-")[0][1]
        jobs[("async", "extract_pages_async")] = [
            pool.submit(run_child, "cold", "extract_pages_async", small, ["+%d" % k], reference,
                        timeout=60)
            for _ in range(3) for k in range(0, 401, 4)]
        results = {key: sorted((c for f in fs for c in f.result()),
                               key=lambda c: int(c[0].lstrip("+")))
                   for key, fs in jobs.items()}
    print("python:", sys.executable, "| _quarnel:", __import__("_quarnel").__file__)
    report("one failed Python allocation (%s)" % os.path.basename(small),
           {road: cases for (mode, road), cases in results.items() if mode == "nomemory"},
           args.details)
    report("RLIMIT_AS 150-700 MiB (%s)" % os.path.basename(book),
           {road: cases for (mode, road), cases in results.items() if mode == "rlimit"},
           args.details)
    report("RLIMIT_AS +0 to +400 MiB, three runs each (%s)" % os.path.basename(small),
           {road: cases for (mode, road), cases in results.items() if mode == "async"},
           args.details)


if __name__ == "__main__":
    main()
