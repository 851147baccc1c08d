"""What streams nobody reads cost other calls: extract_text's parallelism (processor time over
wall time) on a 600-page document alone, and then with 3 table streams and one async stream per
core open, unread and settled on their full channels; the ratio of the two is the figure
(tests/python/test_fork_and_idle_streams.py checks the same shape by counting the threads that
work on the call).

    .venv/bin/python bench/idle_streams_bench.py [--runs N]

Each figure is the best of N calls (default 5): other processes can only lower it. Goal: a ratio
of at least 0.8, on a machine otherwise idle.
"""
import argparse
import os
import sys
import time
from pathlib import Path

import _quarnel

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from _long_pdf import long_pdf  # noqa: E402

BOX = (0.0, 0.0, 612.0, 792.0)


def geoms(n):
    return [{"page_bbox": BOX, "mediabox": BOX, "initial_doctop": 0.0, "force_crop": False}] * n


def parallelism(data, runs):
    best = 0.0
    for _ in range(runs):
        c, w = time.process_time(), time.perf_counter()
        _quarnel.extract_text(data)
        best = max(best, (time.process_time() - c) / (time.perf_counter() - w))
    return best


def settle(limit=60):
    # Until the streams' workers all wait on their full channels: the process uses no processor
    # time for a few spells in a row.
    prev, quiet = time.process_time(), 0
    for _ in range(limit * 10):
        time.sleep(0.1)
        now = time.process_time()
        quiet = quiet + 1 if now - prev < 0.005 else 0
        if quiet == 5:
            return
        prev = now


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    text = long_pdf(600)
    alone = parallelism(text, args.runs)
    tables = _quarnel.PDFDocument(long_pdf(300, ruled=True))
    streams = [_quarnel.extract_tables_stream_from_document(tables, geoms(300))
               for _ in range(3 * cores)]
    streams += [_quarnel.extract_pages_async(long_pdf(300, lines=4)) for _ in range(cores)]
    settle()
    with_streams = parallelism(text, args.runs)
    print(f"cores {cores}, {len(streams)} idle streams")
    print(f"extract_text parallelism alone:             {alone:.2f}")
    print(f"extract_text parallelism with idle streams: {with_streams:.2f}")
    ratio = with_streams / alone
    print(f"ratio: {ratio:.2f} (goal >= 0.8){'' if ratio >= 0.8 else '  BELOW GOAL'}")
    del streams


if __name__ == "__main__":
    main()
