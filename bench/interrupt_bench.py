"""Ctrl-C latency of long calls: the time from SIGINT to KeyboardInterrupt in a child process
that extracts the text (or the tables) of a long generated document, on all cores and on one.

    .venv/bin/python bench/interrupt_bench.py [--pages N] [--rounds R]

CLOCK_MONOTONIC is shared by all processes, so the child's time of the exception minus the
parent's time of the signal is the latency. Aim: under 100 ms plus the pages in progress.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "python")

CHILD = r"""
import os, sys, time
sys.path.insert(0, {tests!r})
if {one_core}:
    os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
data = long_pdf({pages})
box = (0.0, 0.0, 612.0, 792.0)
if {call!r} == "tables":
    doc = _quarnel.PDFDocument(data)
    geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * {pages}
    run = lambda: _quarnel.extract_tables_from_document(doc, geoms)
else:
    run = lambda: _quarnel.extract_text(data)
print("ready", flush=True)
try:
    run()
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
"""


def one_round(call, pages, one_core, delay):
    code = CHILD.format(tests=os.path.abspath(TESTS), pages=pages, call=call, one_core=one_core)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(delay)
    sent = time.monotonic()
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=300)
    words = out.split()
    if not words or words[0] != "interrupted":
        return None
    return (float(words[1]) - sent) * 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    for call in ("text", "tables"):
        for one_core in (False, True):
            lat = [one_round(call, args.pages, one_core, 0.3 + 0.1 * r) for r in range(args.rounds)]
            got = [x for x in lat if x is not None]
            where = "1 core" if one_core else "all cores"
            if not got:
                print(f"{call:6} {where:9}: finished before the signal; use more --pages")
                continue
            print(f"{call:6} {where:9}: SIGINT to KeyboardInterrupt median {statistics.median(got):6.1f} ms, "
                  f"max {max(got):6.1f} ms over {len(got)} rounds")


if __name__ == "__main__":
    main()
