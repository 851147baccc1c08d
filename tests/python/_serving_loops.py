"""Long-lived shapes of the async page stream, as a server runs them, with the counts that show
what each keeps: one event loop serving many requests, one `asyncio.run` a request, streams
opened and abandoned. Shared by test_async_bounds.py (few requests, bounds by count) and
bench/async_bounds_bench.py (the issue's sizes, with memory figures)."""
import asyncio
import ctypes
import gc
import os
import sys
import weakref

import _quarnel


async def pages_of(data):
    return [page async for page in _quarnel.extract_pages_async(data)]


async def first_page_then_close(data):
    stream = _quarnel.extract_pages_async(data)
    async for page in stream:
        break
    await stream.aclose()
    return [page]


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def python_blocks():
    """Python blocks in use once every cycle is collected."""
    gc.collect()
    return sys.getallocatedblocks()


def thread_states():
    """The interpreter's thread states: its threads' and those the module made for its own."""
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]
    count = 0
    state = api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Get())
    while state:
        count += 1
        state = api.PyThreadState_Next(state)
    return count


class Probe:
    """Figures taken after chosen requests (Python blocks, RSS, thread states), and how many of
    the tracked objects are still alive."""

    def __init__(self, marks):
        self.marks = set(marks)
        self.blocks = {}
        self.rss = {}
        self.states = {}
        # A weak set: the probe itself keeps nothing of a request once its object has gone.
        self.tracked = weakref.WeakSet()

    def track(self, obj):
        self.tracked.add(obj)

    def after(self, n):
        if n in self.marks:
            self.blocks[n] = python_blocks()
            self.rss[n] = rss_bytes()
            self.states[n] = thread_states()

    def alive(self):
        gc.collect()
        return len(self.tracked)


def one_loop_serving(data, requests, marks=()):
    """One event loop serves `requests` requests, each a task walking the stream and returning
    its pages, which the caller drops. Tracks the tasks."""
    probe = Probe(marks)

    async def server():
        for n in range(1, requests + 1):
            task = asyncio.get_running_loop().create_task(pages_of(data))
            probe.track(task)
            pages = await task
            assert pages
            del task, pages
            probe.after(n)

    asyncio.run(server())
    return probe


def run_per_request(data, requests, marks=()):
    """`requests` calls of asyncio.run, each walking a stream; every other one stops after its
    first page and closes the stream. Tracks the event loops."""
    probe = Probe(marks)

    async def request(n):
        probe.track(asyncio.get_running_loop())
        pages = await (first_page_then_close(data) if n % 2 else pages_of(data))
        assert pages

    for n in range(1, requests + 1):
        asyncio.run(request(n))
        probe.after(n)
    return probe


def abandoned_streams(data, requests, marks=()):
    """On one loop, `requests` streams each dropped without aclose: one never awaited, one after
    its first page, one whose await a timeout cancels at once. Tracks the awaits' futures."""
    probe = Probe(marks)

    async def serve():
        for n in range(1, requests + 1):
            stream = _quarnel.extract_pages_async(data)
            if n % 3 == 1:
                future = stream.__anext__()
                probe.track(future)
                await future
            elif n % 3 == 2:
                future = stream.__anext__()
                probe.track(future)
                try:
                    await asyncio.wait_for(future, 0)
                except asyncio.TimeoutError:
                    pass
            del stream
            future = None
            probe.after(n)

    asyncio.run(serve())
    return probe


def loops_left_unclosed(data, requests, marks=()):
    """`requests` event loops, each running a stream up to its first page and then dropped
    without close() (a program's mistake, but one that asyncio forgives: such a loop goes with
    its last reference). Tracks the loops."""
    probe = Probe(marks)
    for n in range(1, requests + 1):
        loop = asyncio.new_event_loop()
        probe.track(loop)
        loop.run_until_complete(first_page_then_close(data))
        del loop
        probe.after(n)
    return probe
