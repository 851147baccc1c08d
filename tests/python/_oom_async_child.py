"""The child process of the async stream's out-of-memory matrix (test_async_out_of_memory.py and
bench/oom_async_matrix.py): one async road run under one failing Python allocation, each case in
a child forked from a warm process (_oom_child.py's in_fork), reporting how it ended.

    python _oom_async_child.py cases ROAD PDF SECONDS N[,N...]   one line "N OUTCOME" per N
    python _oom_async_child.py count ROAD PDF SECONDS             the number of allocations the
                                                                  road makes, about

OUTCOME is as in _oom_child.py ("full", "MemoryError", "partial", "<type>: <message>",
"signal <n>", "exit <n>"), or "hang" for a case still running after SECONDS; the roads that await
again after a MemoryError ("resume ...") add ", resumed" to "full" or "partial" when they did.
"count" searches for the first n from which failing every allocation still gives the full
result.
"""
import asyncio
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _quarnel as q  # noqa: E402
from _oom_child import content, in_fork, outcome  # noqa: E402


async def pages_of(stream):
    return [page async for page in stream]


async def first_pages_then_close(stream, count):
    pages = []
    async for page in stream:
        pages.append(page)
        if len(pages) == count:
            break
    await stream.aclose()
    return pages


async def with_timeouts(stream):
    # Every other await is given a timeout that a page may or may not beat: the give-back roads.
    pages = []
    while True:
        try:
            if len(pages) % 2:
                pages.append(await asyncio.wait_for(stream.__anext__(), 0.001))
            else:
                pages.append(await stream.__anext__())
        except asyncio.TimeoutError:
            continue
        except StopAsyncIteration:
            return pages


# MemoryErrors the resuming consumers met and went past, in this (forked) case; past the
# limit (allocations failing for good) they give up.
RESUMED = [0]
RESUME_LIMIT = 50


def resumed():
    RESUMED[0] += 1
    if RESUMED[0] > RESUME_LIMIT:
        raise MemoryError


async def resuming_anext(stream, count):
    """Awaits __anext__ again after a MemoryError: the stream is to hand out the page that
    failed next, then the rest. Nothing of the consumer's own allocates once the failure is
    armed (the list is made before, its indices are cached ints), so every MemoryError comes
    from the stream's road."""
    pages = [None] * count
    i = 0
    while True:
        try:
            page = await stream.__anext__()
        except StopAsyncIteration:
            return pages[:i]
        except MemoryError:
            resumed()
            continue
        pages[i] = page
        i += 1


async def resuming_async_for(stream, count):
    """The same with `async for`, started again over the same stream after a MemoryError."""
    pages = [None] * count
    i = 0
    while True:
        try:
            async for page in stream:
                pages[i] = page
                i += 1
            return pages[:i]
        except MemoryError:
            resumed()


async def thread_fed_queue(count):
    """The same shape written with asyncio alone: a thread hands values to the loop with
    call_soon_threadsafe, the loop awaits them. What it loses is asyncio's own share."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    def feed():
        for i in range(count):
            loop.call_soon_threadsafe(queue.put_nowait, i)
        loop.call_soon_threadsafe(queue.put_nowait, None)

    threading.Thread(target=feed).start()
    got = []
    while (value := await queue.get()) is not None:
        got.append(value)
    return got


# The loop of a case, made before its failure is armed: a loop that cannot be made is asyncio's
# own failure, not the stream's.
LOOP = None


def run_async(coro):
    if LOOP is not None:
        return LOOP.run_until_complete(coro)
    return asyncio.run(coro)


def roads(data):
    """Each road: (run, make the value comparable). Only `run` runs under the failure: the
    pages' contents, every value of every object, are read after it, with allocations working
    again."""
    doc = q.PDFDocument(data)
    return {
        "extract_pages_async": (lambda: run_async(pages_of(q.extract_pages_async(data))),
                                content),
        "extract_pages_async keywords": (lambda: run_async(pages_of(
            q.extract_pages_async(data, password="", maxpages=0))), content),
        "extract_pages_async_from_document": (lambda: run_async(pages_of(
            q.extract_pages_async_from_document(doc))), content),
        "aclose": (lambda: run_async(first_pages_then_close(q.extract_pages_async(data), 3)),
                   content),
        "wait_for": (lambda: run_async(with_timeouts(q.extract_pages_async(data))), content),
        "asyncio thread queue": (lambda: run_async(thread_fed_queue(40)), lambda v: v),
        "resume anext": (lambda: run_async(resuming_anext(q.extract_pages_async(data), 64)),
                         content),
        "resume async for": (lambda: run_async(resuming_async_for(
            q.extract_pages_async_from_document(doc), 64)), content),
    }


def case(road, reference, n, seconds, stop=None):
    import _testcapi

    global LOOP
    LOOP = asyncio.new_event_loop()
    # The default action of SIGALRM ends a case that never finishes.
    signal.alarm(seconds)
    run, comparable = road

    def run_in_time():
        value = run()
        # Reading the pages' every value for the comparison is not the stream's time.
        signal.alarm(0)
        return value

    got = outcome(run_in_time, comparable, reference,
                  lambda: _testcapi.set_nomemory(n, n + 1 if stop is None else stop),
                  _testcapi.remove_mem_hooks)
    # A resuming consumer's pages after a MemoryError it went past.
    return got + ", resumed" if RESUMED[0] and got in ("full", "partial") else got


def run_case(run, reference, n, seconds, stop=None):
    got = in_fork(lambda: case(run, reference, n, seconds, stop))
    return "hang" if got == "signal %d" % signal.SIGALRM else got


def count(run, reference, seconds):
    low, high = 0, 1
    while run_case(run, reference, high, seconds, stop=0) != "full":
        low, high = high, high * 2
    while high - low > 1:
        mid = (low + high) // 2
        if run_case(run, reference, mid, seconds, stop=0) == "full":
            high = mid
        else:
            low = mid
    return high


def main(argv):
    mode, road, path, seconds = argv[1], argv[2], argv[3], int(argv[4])
    with open(path, "rb") as f:
        data = f.read()
    run = roads(data)[road]
    reference = run[1](run[0]())
    if mode == "count":
        print(count(run, reference, seconds), flush=True)
    elif mode == "cases":
        for n in argv[5].split(","):
            print(n, run_case(run, reference, int(n), seconds), flush=True)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main(sys.argv)
