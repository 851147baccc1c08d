"""How calls end when memory runs out: counts per outcome of three matrices, for before/after
comparisons of builds (not a test; tests/python/test_out_of_memory.py holds the cheap version).

1. One failed Python allocation on every public entry point (tests/python/_oom_cases.py: each
   function and constructor with positional and with keyword arguments, each property and
   method of every class, `copy.copy`, the async page streams), allocation number n made to fail
   (n = 0 ... 199, then every 8th up to 3,000; --points to choose), one forked child per case,
   on tests/fixtures/oom/every-kind.pdf. Printed per entry point: crash (the child died of a
   signal), hang (still running after 60 s), other (another exception, a partial result, or a
   value that was not full when read again after a MemoryError), cpython (a call whose result is
   an exception ended in SystemError "error return without exception set", which pure Python
   gives too), MemoryError, full.
   The sequences of tests/python/_oom_cases.py (every iterator walked to its end, every layout
   value of two pages read, all under one failure; --sequence-points, every point by default,
   up to the first 1,200 in a row past the walk's end) are counted apart: "lost" is a walk that
   handed out other items than the same walk without the failure (an item skipped or given
   twice, a value that read wrong).
2. Address-space limits (RLIMIT_AS) of 150 to 700 MiB in all, 23 of them, over extract_pages
   and process_pages on the benchmark book (bench/fetch_book.sh), each in a fresh process
   limited before the call; "full" when its pages' content matches an unlimited run's.
3. Address-space limits of 0 to 400 MiB over what the process uses, every 4 MiB, each run
   three times, over extract_pages_async on the small file, each in a fresh process; a run
   still going after 60 s counts as "hang".

    PYTHONPATH=/path/to/old/site .venv/bin/python bench/oom_matrix.py   # another build (a folder
                                                                         # holding its _quarnel)
    .venv/bin/python bench/oom_matrix.py [--details] [--only-entry-points] [--points 0-99,100-999/7]
    .venv/bin/python bench/oom_matrix.py --allocator c [--points every|spread:K]

With --allocator c (or c-other-threads) one C allocation fails instead (malloc and the rest,
every `operator new` through it: tests/support/fail_alloc.c, preloaded from build/py or
$QUARNEL_FAILALLOC), only the first matrix runs, and its points are counted per call: "every"
allocation the call makes, or "spread:K" points spread over them (the defaults: spread:300 for
entry points, spread:400 for sequences).

A case is "full" only when its result equals the same call's result without the failure.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
CHILD = TESTS / "_oom_child.py"
OUTCOMES = ["crash", "hang", "other", "lost", "cpython", "MemoryError", "full"]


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


ENV = None  # the matrix children's environment (the failing allocator's)


def run_matrix(names, points, timeout=60):
    """[(case, point, outcome)] of the cases in one warm child; `points` a list, or a rule the
    child counts ("every", "spread:K")."""
    wanted = points if isinstance(points, str) else ",".join(map(str, points))
    out = subprocess.run([sys.executable, str(CHILD), "matrix", json.dumps(names), wanted,
                          str(timeout)], capture_output=True, text=True, env=ENV)
    rows = [json.loads(line) for line in out.stdout.splitlines()]
    done = {(name, n) for name, n, _ in rows}
    failed = "child failed: exit %d: %s" % (out.returncode, out.stderr[-300:])
    if isinstance(points, str):
        return rows + ([] if out.returncode == 0 else [[name, -1, failed] for name in names])
    return rows + [[name, n, failed] for name in names for n in points if (name, n) not in done]


def run_to_the_end(pool, jobs, name, points, chunk=200):
    """[(case, point, outcome)] of a sequence case over `points` in order, `jobs` chunks at a
    time, up to the first round whose every outcome is full: the walk ended before it."""
    rows = []
    for start in range(0, len(points), chunk * jobs):
        parts = [points[i:i + chunk] for i in range(start, min(start + chunk * jobs, len(points)),
                                                     chunk)]
        got = [row for f in [pool.submit(run_matrix, [name], part) for part in parts]
               for row in f.result()]
        rows += got
        if all(outcome == "full" for _, _, outcome in got):
            break
    return rows


def kind(outcome):
    return outcome.split(":", 1)[0] if ":" in outcome else outcome


def entry_kind(outcome):
    if outcome in ("full", "MemoryError", "hang"):
        return outcome
    if outcome == "exception lost by CPython":
        return "cpython"
    if outcome.startswith("signal "):
        return "crash"
    if outcome.startswith(("handed out items ", "partial: values ")):
        return "lost"
    return "other"


def parse_points(text):
    """"0-199,200-2999/8": ranges (inclusive), each with an optional stride."""
    out = []
    for part in text.split(","):
        span, _, stride = part.partition("/")
        lo, _, hi = span.partition("-")
        out.extend(range(int(lo), int(hi or lo) + 1, int(stride or 1)))
    return sorted(set(out))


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


def report_entry_points(title, rows, details):
    print("== " + title)
    print("  %-52s %s" % ("entry point", " ".join("%11s" % o for o in OUTCOMES)))
    per = collections.defaultdict(collections.Counter)
    odd = collections.defaultdict(list)
    for name, n, outcome in rows:
        per[name][entry_kind(outcome)] += 1
        if entry_kind(outcome) not in ("full", "MemoryError", "cpython"):
            odd[name].append((n, outcome))
    total = collections.Counter()
    for name in sorted(per):
        total.update(per[name])
        print("  %-52s %s" % (name[:52], " ".join("%11d" % per[name][o] for o in OUTCOMES)))
        if details:
            for n, outcome in odd[name][:20]:
                print("      %d: %s" % (n, outcome[:200]))
    print("  %-52s %s (%d cases, %d entry points)" % (
        "all", " ".join("%11d" % total[o] for o in OUTCOMES), sum(total.values()), len(per)))
    bad = sorted(name for name in per if per[name]["crash"] + per[name]["other"] +
                 per[name]["hang"] + per[name]["lost"])
    print("  entry points with a crash, a hang, a lost item or another ending: %d" % len(bad))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--details", action="store_true", help="print every case that is not full "
                    "or MemoryError")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--allocator", default="python",
                    choices=["python", "c", "c-other-threads"],
                    help="whose allocation fails: Python's, or the C allocator's")
    ap.add_argument("--points", default=None,
                    help="failure points of the entry-point matrix: ranges with strides "
                         "(default 0-199,200-2999/8), or with a C allocator every or spread:K")
    ap.add_argument("--sequence-points", default=None,
                    help="failure points of the sequences (iterators, the walk of values); "
                         "past a walk's end every point is full")
    ap.add_argument("--only-entry-points", action="store_true",
                    help="run the entry-point matrix only (no address-space limits)")
    args = ap.parse_args()
    sys.path.insert(0, str(TESTS))
    from _failalloc import environment, missing_reason
    from _oom_cases import all_cases, sequence_cases

    names = sorted(all_cases()[0])
    sequences = sorted(sequence_cases())
    if args.allocator != "python":
        reason = missing_reason(args.allocator)
        if reason:
            raise SystemExit(reason)
        global ENV
        ENV = environment(args.allocator)
        c_allocations(args, names, sequences)
        return
    points = parse_points(args.points or "0-199,200-2999/8")
    sequence_points = parse_points(args.sequence_points or "0-29999")
    small = HERE.parent / "tests" / "fixtures" / "tables" / "ruled-pages.pdf"
    limits = [str(150 + 25 * i) for i in range(23)]
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        # Single cases per child: a long case then never holds up others behind it.
        entry = [pool.submit(run_matrix, [name], points) for name in names]

        if not args.only_entry_points:
            book = subprocess.run(["bash", str(HERE / "fetch_book.sh")], capture_output=True,
                                  text=True, check=True).stdout.strip()
            for road in ("extract_pages", "process_pages"):
                # A fresh child per limit, limited from the start, as a caller's process would be.
                reference = run_child("cold", road + " call", book, ["0"], "-")[0][1]
                jobs[("rlimit", road)] = [pool.submit(run_child, "cold", road + " call", book,
                                                      [limit], reference) for limit in limits]
            reference = run_child("cold", "extract_pages_async", small, ["0"], "-")[0][1]
            jobs[("async", "extract_pages_async")] = [
                pool.submit(run_child, "cold", "extract_pages_async", small, ["+%d" % k],
                            reference, timeout=60)
                for _ in range(3) for k in range(0, 401, 4)]
        rows = [row for f in entry for row in f.result()]
        walk_rows = [row for name in sequences
                     for row in run_to_the_end(pool, args.jobs, name, sequence_points)]
        results = {key: sorted((c for f in fs for c in f.result()),
                               key=lambda c: int(c[0].lstrip("+")))
                   for key, fs in jobs.items()}
    print("python:", sys.executable, "| _quarnel:", __import__("_quarnel").__file__)
    report_entry_points("one failed Python allocation, every entry point (every-kind.pdf), "
                        "%d points from %d to %d" % (len(points), points[0], points[-1]),
                        rows, args.details)
    report_entry_points("one failed Python allocation across a walk: every iterator to its end, "
                        "every layout value of two pages; %d points from %d to %d"
                        % (len(sequence_points), sequence_points[0], sequence_points[-1]),
                        walk_rows, args.details)
    if args.only_entry_points:
        return
    report("RLIMIT_AS 150-700 MiB (%s)" % os.path.basename(book),
           {road: cases for (mode, road), cases in results.items() if mode == "rlimit"},
           args.details)
    report("RLIMIT_AS +0 to +400 MiB, three runs each (%s)" % os.path.basename(small),
           {road: cases for (mode, road), cases in results.items() if mode == "async"},
           args.details)


def c_allocations(args, names, sequences):
    points = args.points or "spread:300"
    sequence_points = args.sequence_points or "spread:400"
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        entry = [pool.submit(run_matrix, [name], points) for name in names]
        walks = [pool.submit(run_matrix, [name], sequence_points) for name in sequences]
        rows = [row for f in entry for row in f.result()]
        walk_rows = [row for f in walks for row in f.result()]
    print("python:", sys.executable, "| _quarnel:", __import__("_quarnel").__file__)
    report_entry_points("one failed C allocation (%s), every entry point (every-kind.pdf), "
                        "points %s of each call's allocations" % (args.allocator, points),
                        rows, args.details)
    report_entry_points("one failed C allocation (%s) across a walk: every iterator to its end, "
                        "every layout value of two pages; points %s" % (args.allocator,
                                                                        sequence_points),
                        walk_rows, args.details)


if __name__ == "__main__":
    main()
