"""What the async page stream and its runtime keep beyond one call is bounded by what is alive,
counted over the loops a long-lived server runs (_serving_loops.py): finished tasks, event loops
that ran, futures of abandoned streams, the streams' threads and thread states, Python blocks
per request, the exit hook's entries. bench/async_bounds_bench.py runs the same shapes at the
sizes of a server's day, with memory figures."""
import asyncio
import atexit
import os
import weakref

import pytest

import _quarnel
from _paths import FIXTURES
from _serving_loops import (abandoned_streams, loops_left_unclosed, one_loop_serving,
                            python_blocks, run_per_request, thread_states)
from _stream_pdfs import native_threads, wait_for_threads

SAMPLE = (FIXTURES / "sample" / "sample.pdf").read_bytes()
REQUESTS = 200
# Measured from this request on, once caches and free lists have settled.
FROM = 100
# Python blocks a request may leave: before the mend, a finished task with its coroutine and
# pages stayed behind, some 30 blocks a request at the least.
BLOCKS_PER_REQUEST = 5


def warm_up():
    asyncio.run(_serving_pages())


async def _serving_pages():
    return [page async for page in _quarnel.extract_pages_async(SAMPLE)]


def per_request(probe):
    return (probe.blocks[REQUESTS] - probe.blocks[FROM]) / (REQUESTS - FROM)


SHAPES = {
    # One loop, each request a task that walks a stream: no finished task stays (each held its
    # coroutine, its pages and the loop).
    "one loop serving tasks": one_loop_serving,
    # asyncio.run per request, half of them closing after a page: no loop that ran stays.
    "asyncio.run per request": run_per_request,
    # Streams dropped unread, after a page, or with an await cancelled by a timeout: their
    # futures, queues and producer threads go.
    "streams abandoned": abandoned_streams,
    # Loops stopped for good without close(): a spare completion callback left in one held it.
    "loops left unclosed": loops_left_unclosed,
}


@pytest.mark.filterwarnings("ignore:unclosed event loop:ResourceWarning")
@pytest.mark.parametrize("shape", list(SHAPES))
def test_a_long_lived_loop_keeps_nothing_of_finished_requests(shape):
    warm_up()
    threads = wait_for_threads(native_threads())
    states = thread_states()
    probe = SHAPES[shape](SAMPLE, REQUESTS, marks=(FROM, REQUESTS))
    # The tracked objects (tasks, loops, futures) of every finished request are gone; the one
    # of the request in progress at the last mark may remain.
    assert probe.alive() <= 1
    assert per_request(probe) <= BLOCKS_PER_REQUEST, (probe.blocks, shape)
    # Each stream's producer and workers end, and so do the thread states they took.
    assert wait_for_threads(threads) <= threads
    assert thread_states() <= states
    assert probe.states[REQUESTS] <= probe.states[FROM]


def test_a_task_of_asyncio_written_in_python_is_not_kept():
    # The pure-Python Task wakes through a bound method of its own: the same bound holds.
    async def main():
        loop = asyncio.get_running_loop()
        loop.set_task_factory(lambda loop, coro: asyncio.tasks._PyTask(coro, loop=loop))
        refs = []
        for _ in range(20):
            task = loop.create_task(_serving_pages())
            refs.append(weakref.ref(task))
            assert len(await task) == 5
            del task
        return refs

    refs = asyncio.run(main())
    python_blocks()
    assert sum(1 for r in refs if r() is not None) == 0


def test_calls_add_no_exit_entry():
    # The exit hook is one entry of atexit made at import; streams and loops add none.
    before = atexit._ncallbacks()
    run_per_request(SAMPLE, 6)
    abandoned_streams(SAMPLE, 6)
    assert atexit._ncallbacks() == before


def test_forked_children_leave_the_parent_as_it_was():
    # The fork handlers run around every fork; a parent that forks a worker per request keeps
    # nothing of them.
    def request_in_child():
        pid = os.fork()
        if pid == 0:
            ok = False
            try:
                ok = len(asyncio.run(_serving_pages())) == 5
            finally:
                os._exit(0 if ok else 1)
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0

    warm_up()
    for _ in range(3):
        request_in_child()
    threads, states, blocks = native_threads(), thread_states(), python_blocks()
    for _ in range(12):
        request_in_child()
    # Fewer threads is no fault: the warm-up's idle workers may end meanwhile (on a busy machine
    # they were still there when the count was taken). A thread left per fork would be 12 more.
    assert native_threads() <= threads
    assert thread_states() == states
    assert python_blocks() - blocks <= 12 * BLOCKS_PER_REQUEST


def test_a_lost_wake_up_is_made_afresh_for_any_task():
    # What replaced the table of wake-ups: once a page future has seen how asyncio's C tasks are
    # woken, one is made for a task when its own was lost, without any kept.
    async def main():
        stream = _quarnel.extract_pages_async(SAMPLE)
        future = stream.__anext__()
        await future
        scope = type(future)._deliver.__globals__
        assert scope["_wakeup_known"]
        task = asyncio.current_task()
        wakeup = scope["_wakeup_of"](task)
        assert wakeup.__self__ is task and callable(wakeup)
        other = asyncio.ensure_future(asyncio.sleep(0))
        assert scope["_wakeup_of"](other).__self__ is other
        await other
        await stream.aclose()

    asyncio.run(main())
