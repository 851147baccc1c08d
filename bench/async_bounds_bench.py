"""What a long-lived server keeps of the async page stream, at the sizes of a server's day
(tests/python/test_async_bounds.py checks the same shapes by count, on fewer requests):

- one event loop serving 400 requests, each a task walking extract_pages_async over the sample
  and returning its pages (the caller drops them): tasks alive after a collection, and RSS from
  request 100 to 400;
- 300 asyncio.run() calls, each walking a stream, every other one stopped after a page and
  closed: Python blocks left per call (from call 50 on) and event loops alive;
- 300 streams opened on one loop and dropped (unread, after a page, with a cancelled await):
  Python blocks left per stream and the awaits' futures alive;
- 300 event loops each run to a stream's first page and dropped without close(): loops alive.

    .venv/bin/python bench/async_bounds_bench.py [--requests N] [--runs N]

Goals: at most 3 tasks alive and RSS growth <= 10 MiB; <= 5 blocks per call and at most 3 loops
alive.
"""
import argparse
import sys
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from _serving_loops import (abandoned_streams, loops_left_unclosed, one_loop_serving,  # noqa: E402
                            run_per_request)

SAMPLE = (HERE.parent / "tests" / "fixtures" / "sample" / "sample.pdf").read_bytes()
MIB = 2**20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=400)
    parser.add_argument("--runs", type=int, default=300)
    args = parser.parse_args()
    ok = True

    n = args.requests
    probe = one_loop_serving(SAMPLE, n, marks=(100, n))
    tasks = probe.alive()
    growth = (probe.rss[n] - probe.rss[100]) / MIB
    good = tasks <= 3 and growth <= 10
    ok &= good
    print(f"one loop, {n} requests: {tasks} tasks alive, RSS {probe.rss[100] / MIB:.1f} -> "
          f"{probe.rss[n] / MIB:.1f} MiB (+{growth:.1f}) from request 100  "
          f"[{'ok' if good else 'MISSED'}: <= 3 tasks, <= 10 MiB]")

    n = args.runs
    probe = run_per_request(SAMPLE, n, marks=(50, n))
    loops = probe.alive()
    per_call = (probe.blocks[n] - probe.blocks[50]) / (n - 50)
    good = loops <= 3 and per_call <= 5
    ok &= good
    print(f"{n} asyncio.run calls: {loops} event loops alive, {per_call:.1f} Python blocks left "
          f"per call, RSS +{(probe.rss[n] - probe.rss[50]) / MIB:.1f} MiB from call 50  "
          f"[{'ok' if good else 'MISSED'}: <= 3 loops, <= 5 blocks]")

    probe = abandoned_streams(SAMPLE, n, marks=(50, n))
    futures = probe.alive()
    per_stream = (probe.blocks[n] - probe.blocks[50]) / (n - 50)
    print(f"{n} streams abandoned on one loop: {futures} futures alive, {per_stream:.1f} Python "
          f"blocks left per stream, RSS +{(probe.rss[n] - probe.rss[50]) / MIB:.1f} MiB from "
          f"stream 50")

    warnings.simplefilter("ignore", ResourceWarning)  # the loops are left unclosed on purpose
    probe = loops_left_unclosed(SAMPLE, n, marks=(50, n))
    print(f"{n} event loops left unclosed: {probe.alive()} alive, "
          f"{(probe.blocks[n] - probe.blocks[50]) / (n - 50):.1f} Python blocks left per loop")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
