"""Streams and the rest of the process: a document in use by the parent's streams when it forks
still works in the child; streams nobody reads leave other calls their helper threads; async
streams dropped unread give back their threads and their memory. Each case runs in a fresh
interpreter, so that the threads and memory it sees are its own."""
import os
import subprocess
import sys

import pytest

from _sanitizers import ASAN_REASON, FORK_REASON, UNDER_ASAN

HERE = os.path.dirname(os.path.abspath(__file__))
CORES = len(os.sched_getaffinity(0))

PRELUDE = r"""
import gc, os, sys, time
sys.path.insert(0, {here!r})
import _quarnel
from _long_pdf import long_pdf
box = (0.0, 0.0, 612.0, 792.0)
def geoms(n):
    return [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * n
def status():
    d = dict(line.split(":", 1) for line in open("/proc/self/status"))
    return int(d["Threads"]), int(d["VmRSS"].split()[0]) // 1024
def settle(limit=60):
    # Until the streams' workers all wait on their full channels: the process uses no CPU for
    # a few spells in a row (on a busy machine, one spell may only mean the workers waited).
    prev, quiet = time.process_time(), 0
    for _ in range(limit * 10):
        time.sleep(0.1)
        now = time.process_time()
        quiet = quiet + 1 if now - prev < 0.005 else 0
        if quiet == 5:
            return
        prev = now
"""

# The parent keeps table streams working on the document while it forks; each child runs a
# stream of its own over the same document. A child's lock copied in the held state would
# leave it waiting forever.
FORK = PRELUDE + r"""
import signal
doc = _quarnel.PDFDocument(long_pdf(300, ruled=True))
want = list(_quarnel.extract_tables_stream_from_document(doc, geoms(300), page_numbers=range(8)))
busy, hung, failed = [], 0, 0
for k in range(100):
    busy.append(_quarnel.extract_tables_stream_from_document(doc, geoms(300)))
    if len(busy) > 6:
        busy.pop(0)
    time.sleep(0.002)
    pid = os.fork()
    if pid == 0:
        got = list(_quarnel.extract_tables_stream_from_document(doc, geoms(300),
                                                                page_numbers=range(8)))
        os._exit(0 if got == want else 3)
    deadline = time.monotonic() + 30
    while True:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            failed += os.waitstatus_to_exitcode(st) != 0
            break
        if time.monotonic() > deadline:
            hung += 1
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            break
        time.sleep(0.002)
print(hung, failed)
"""

# The threads that worked on one extract_text call, alone and then with 3 table streams and one
# async stream per core open and unread. A thread counts when its processor time during the
# call (the scheduler's account of it, in nanoseconds) reaches a tenth of a fair share of the
# call's: each of the call's threads takes pages for most of it, while one that only woke, a
# timer say, stays far below. Other processes slow the threads down but leave the count alone.
WORKERS = PRELUDE + r"""
cores = len(os.sched_getaffinity(0))
text = long_pdf(600)
def cpu_by_thread():
    out = {{}}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{{tid}}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except OSError:  # the thread ended meanwhile
            pass
    return out
def workers():
    before = cpu_by_thread()
    _quarnel.extract_text(text)
    spent = {{tid: ns - before.get(tid, 0) for tid, ns in cpu_by_thread().items()}}
    share = sum(spent.values()) / cores
    return sum(ns >= share / 10 for ns in spent.values())
alone = workers()
tables = _quarnel.PDFDocument(long_pdf(300, ruled=True))
streams = [_quarnel.extract_tables_stream_from_document(tables, geoms(300))
           for _ in range(3 * cores)]
streams += [_quarnel.extract_pages_async(long_pdf(300, lines=4)) for _ in range(cores)]
settle()
print(cores, alone, workers())
"""

DROPPED = PRELUDE + r"""
data = long_pdf(250, lines=1)
warm = _quarnel.extract_pages_async(data)  # the async runtime's thread stays
_quarnel.extract_text(long_pdf(100))       # so do the helpers of other calls
del warm
time.sleep(2 * 1.0 + 0.5)                  # past the helpers' idle timeout
threads0, rss0 = status()
streams = [_quarnel.extract_pages_async(data) for _ in range(24)]
settle()
threads_open, rss_open = status()
del streams
gc.collect()
deadline = time.monotonic() + 5
while time.monotonic() < deadline:
    threads, rss = status()
    if threads <= threads0 and rss <= rss0 + 100:
        break
    time.sleep(0.1)
print(threads0, rss0, threads_open, rss_open, threads, rss)
"""


def run(code, timeout=300):
    proc = subprocess.run([sys.executable, "-c", code.format(here=HERE)], capture_output=True,
                          text=True, timeout=timeout)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()


@pytest.mark.skipif(UNDER_ASAN, reason=FORK_REASON)
def test_forked_children_of_a_process_with_busy_streams_never_hang():
    hung, failed = run(FORK)
    assert (hung, failed) == ("0", "0")


# Streams work on threads of their own: those waiting on their unread channels leave the
# process-wide helpers to other calls, whose pages then run on every core. How much faster that
# makes the call is bench/idle_streams_bench.py's figure.
@pytest.mark.skipif(CORES < 2, reason="one processor: a call has no helpers to keep")
@pytest.mark.skipif(UNDER_ASAN, reason=ASAN_REASON)
def test_idle_streams_leave_other_calls_their_helpers():
    cores, alone, with_streams = map(int, run(WORKERS))
    assert alone >= cores  # the calling thread and a helper on every other core
    assert with_streams >= cores, (alone, with_streams)


@pytest.mark.skipif(UNDER_ASAN, reason=ASAN_REASON)
def test_dropped_async_streams_give_back_threads_and_memory():
    threads0, rss0, threads_open, _rss_open, threads, rss = map(int, run(DROPPED))
    assert threads_open > threads0 + 24  # the streams had threads of their own
    assert threads <= threads0
    assert rss <= rss0 + 100
