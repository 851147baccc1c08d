"""How the async page stream ends when one Python allocation fails: counts per outcome over
failure points along the stream's walk, for before/after comparisons of builds (not a test;
tests/python/test_async_out_of_memory.py holds the cheap version).

For each road of tests/python/_oom_async_child.py, the allocations the road makes are counted
first (about: a search for the first n from which failing every allocation still gives the full
result); then allocation n is made to fail, one forked child per case, for 45 points spread
evenly over that count (--dense: every n), on tests/fixtures/tables/ruled-pages.pdf (40 pages
of ruled tables, pdfLaTeX), each case on an event loop made before its failure is armed. A case still running after --seconds counts as "hang"; "signal n" is
a crash. "asyncio thread queue" is the same shape written with asyncio alone (a thread hands
values to the loop with call_soon_threadsafe): what it loses is asyncio's own share.

    PYTHONPATH=/path/to/old/build .venv/bin/python bench/oom_async_matrix.py   # another build
    .venv/bin/python bench/oom_async_matrix.py [--dense] [--details] [--roads a,b]

A case is "full" only when its pages equal the same stream's pages without the failure. The
"resume" roads await again after each MemoryError: "full after MemoryError" is a consumer that
went past one and still received exactly the unfailed pages, "partial after MemoryError" one
that lost or was handed again a page.
"""
import argparse
import collections
import concurrent.futures
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
CHILD = HERE.parent / "tests" / "python" / "_oom_async_child.py"
PDF = HERE.parent / "tests" / "fixtures" / "tables" / "ruled-pages.pdf"
ROADS = ["extract_pages_async", "extract_pages_async keywords",
         "extract_pages_async_from_document", "aclose", "wait_for", "asyncio thread queue",
         "resume anext", "resume async for"]
POINTS = 45


def child(mode, road, seconds, *extra):
    out = subprocess.run([sys.executable, str(CHILD), mode, road, str(PDF), str(seconds), *extra],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("child failed: %s" % out.stderr[-2000:])
    return out.stdout.splitlines()


def run_cases(road, seconds, ns):
    lines = child("cases", road, seconds, ",".join(str(n) for n in ns))
    return [tuple(line.split(" ", 1)) for line in lines]


def kind(outcome):
    if outcome.startswith("signal"):
        return "crash"
    if outcome in ("full", "MemoryError", "hang", "partial"):
        return outcome
    if outcome in ("full, resumed", "partial, resumed"):
        # A consumer that awaited again after a MemoryError: "full" only when it received the
        # stream's pages without the failure, none lost or repeated.
        return outcome.replace(", resumed", " after MemoryError")
    return "other error"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dense", action="store_true", help="every failure point, not %d" % POINTS)
    ap.add_argument("--details", action="store_true", help="print every case that is not full "
                    "or MemoryError")
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--seconds", type=int, default=10, help="after which a case is a hang")
    ap.add_argument("--jobs", type=int, default=6)
    args = ap.parse_args()
    roads = args.roads.split(",")
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        counts = dict(zip(roads, pool.map(
            lambda r: int(child("count", r, min(args.seconds, 4))[0]), roads)))
        jobs = {}
        for road in roads:
            total = counts[road]
            ns = (list(range(total)) if args.dense
                  else sorted({i * total // POINTS for i in range(POINTS)}))
            parts = max(1, min(args.jobs, len(ns) // 20))
            jobs[road] = [pool.submit(run_cases, road, args.seconds, ns[i::parts])
                          for i in range(parts)]
        results = {road: sorted((c for f in fs for c in f.result()), key=lambda c: int(c[0]))
                   for road, fs in jobs.items()}
    print("python:", sys.executable, "| _quarnel:", __import__("_quarnel").__file__)
    for road, cases in results.items():
        kinds = collections.Counter(kind(o) for _, o in cases)
        print("  %-36s %5d allocations, %4d cases: %s" % (
            road, counts[road], len(cases), ", ".join("%s %d" % kv for kv in sorted(kinds.items()))))
        if args.details:
            for n, o in cases:
                if o not in ("full", "MemoryError"):
                    print("      %s: %s" % (n, o))


if __name__ == "__main__":
    main()
