"""Memory running out on the async page stream: one failed Python allocation gives the stream's
full pages or MemoryError, never a crash or another exception, and the await hangs only where
asyncio itself loses a wake-up. Every case runs in a child forked from a warm process
(_oom_async_child.py); bench/oom_async_matrix.py runs the dense version."""
import concurrent.futures
import subprocess
import sys
from pathlib import Path

import pytest

from _paths import FIXTURES
from test_out_of_memory import FORKS_FROM_THREADS, capi_missing_reason

# Its children are forked from a process whose stream threads may be allocating.
pytestmark = FORKS_FROM_THREADS

CHILD = Path(__file__).resolve().parent / "_oom_async_child.py"
PDF = FIXTURES / "tables" / "ruled-pages.pdf"
# The stream of this file makes some 3,500 allocations; the first few hundred start it (the
# call, the runtime's thread, the first awaits); its loop is made before the failure.
ROADS = {
    "extract_pages_async": list(range(0, 300, 20)) + list(range(300, 3600, 300)),
    "extract_pages_async keywords": list(range(0, 200, 10)),
}
# Consumers that await again after a MemoryError, over the pages' part of the walk.
RESUMING = {
    "resume anext": list(range(200, 3600, 97)),
    "resume async for": list(range(201, 3600, 131)),
}
# A case still running after this many seconds hangs; a full stream takes a tenth of a second.
SECONDS = 10


def run_child(road, cases):
    out = subprocess.run([sys.executable, str(CHILD), "cases", road, str(PDF), str(SECONDS),
                          ",".join(str(c) for c in cases)],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-3000:]
    return dict(line.split(" ", 1) for line in out.stdout.splitlines())


@pytest.fixture(scope="module")
def outcomes():
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        jobs = {road: [pool.submit(run_child, road, ns[i::2]) for i in range(2)]
                for road, ns in {**ROADS, **RESUMING}.items()}
        return {road: {k: v for f in fs for k, v in f.result().items()}
                for road, fs in jobs.items()}


@pytest.mark.parametrize("road", list(ROADS))
def test_one_failed_allocation_gives_memory_error_or_the_full_pages(outcomes, road):
    got = outcomes[road]
    assert sorted(got, key=int) == [str(n) for n in ROADS[road]]
    wrong = {n: o for n, o in got.items() if o not in ("full", "MemoryError", "hang")}
    assert not wrong, wrong
    assert "MemoryError" in got.values()
    # What is left is asyncio's own: a callback of its own that fails in the loop (ending
    # asyncio.run, stepping a task) is reported and dropped. Which points lose one varies from
    # run to run with the threads' timing, so the bound here leaves room for that; the dense
    # matrix (bench/oom_async_matrix.py) measures the rate.
    hangs = [n for n, o in got.items() if o == "hang"]
    assert len(hangs) <= 4, hangs


@pytest.mark.parametrize("road", list(RESUMING))
def test_after_a_memory_error_the_stream_hands_out_the_unfailed_sequence(outcomes, road):
    # The failed page comes next, then the rest, in order: the pages a consumer received across
    # its MemoryErrors equal the stream's pages without the failure, none lost or repeated.
    got = outcomes[road]
    assert sorted(got, key=int) == [str(n) for n in RESUMING[road]]
    # A future whose result is the MemoryError of a failed page raises it from result(); when
    # raising it runs out too, CPython 3.11 reports its own SystemError (README: a call whose
    # result is an exception), as plain Python code does.
    wrong = {n: o for n, o in got.items()
             if o not in ("full", "full, resumed", "MemoryError", "hang")
             and not (o.startswith("SystemError: ")
                      and o.endswith("returned NULL without setting an exception"))}
    assert not wrong, wrong
    assert "full, resumed" in got.values()
    hangs = [n for n, o in got.items() if o == "hang"]
    assert len(hangs) <= 4, hangs
