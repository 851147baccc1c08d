"""Futures of the async page stream that no code receives: asyncio drops the future of
`anext(stream, None)` on ordinary roads before any await of it began (a zero timeout, a timeout
around gather, a task cancelled before its first step), or after its page was set. Their pages
come back to the stream, ahead of every page not yet handed out: none is lost, repeated or
reordered, whether the page arrives after the future was let go or was set on it before."""
import asyncio
import gc
import time

import pytest

import _quarnel
from _long_pdf import long_pdf

PAGES = 10
DATA = long_pdf(PAGES, lines=10)
# Long enough that the page is made, and its completion scheduled, before the loop turns.
READY = 0.03


def python_task(coro):
    return asyncio.tasks._PyTask(coro, loop=asyncio.get_running_loop())


async def anext_of(stream):
    return await anext(stream, None)


# Each attempt asks for pages in one way and returns the ids of those its code received (mostly
# none); `pause` lets the page be made before the loop turns.
async def wait_for_zero(stream, pause):
    awaitable = anext(stream, None)
    time.sleep(pause)
    with pytest.raises(TimeoutError):
        await asyncio.wait_for(awaitable, 0)
    return []


async def gather_under_timeout(stream, pause):
    with pytest.raises(TimeoutError):
        async with asyncio.timeout(0):
            both = [anext(stream, None), anext(stream, None)]
            time.sleep(pause)
            await asyncio.gather(*both)
    return []


async def ensure_future_cancelled(stream, pause):
    awaitable = anext(stream, None)
    time.sleep(pause)
    asyncio.ensure_future(awaitable).cancel()
    return []


async def wait_with_zero_timeout(stream, pause):
    # asyncio.wait puts its callback on the future and takes it off again at the timeout.
    future = stream.__anext__()
    time.sleep(pause)
    done, _ = await asyncio.wait([future], timeout=0)
    return [f.result().pageid for f in done]


async def dropped_once_its_page_is_set(stream, pause):
    future = stream.__anext__()
    time.sleep(pause)
    await asyncio.sleep(0)  # its page is set, with the pause
    return []


def cancelled_once_its_page_is_set(make_task, collect=False):
    # anext() with a default makes a new iterator of the future for each step of the task and
    # drops it after the step: the cancel is thrown into one that never ran.
    async def attempt(stream, pause):
        task = make_task(anext_of(stream))
        await asyncio.sleep(0)  # its await begins
        time.sleep(pause)
        await asyncio.sleep(0)  # its page is set, with the pause; its wake-up comes after this
        task.cancel()
        try:
            return [(await task).pageid]
        except asyncio.CancelledError:
            return []
        finally:
            if collect:
                # A Python task's cancelled step keeps its frames, the future's await among
                # them, in a reference cycle with its exception: the future goes with the cycle,
                # once the loop has let go of the task too.
                del task
                await asyncio.sleep(0)
                gc.collect()

    return attempt


SHAPES = {
    "wait_for 0": wait_for_zero,
    "gather under timeout 0": gather_under_timeout,
    "ensure_future cancelled": ensure_future_cancelled,
    "wait, timeout 0": wait_with_zero_timeout,
    "dropped once set": dropped_once_its_page_is_set,
    "C task cancelled once set": cancelled_once_its_page_is_set(asyncio.create_task),
    "Python task cancelled once set": cancelled_once_its_page_is_set(python_task, collect=True),
}


@pytest.mark.parametrize("pause", [0, READY], ids=["page later", "page ready"])
@pytest.mark.parametrize("shape", list(SHAPES))
def test_pages_no_code_received_come_back_in_order(shape, pause):
    attempt = SHAPES[shape]

    async def main():
        stream = _quarnel.extract_pages_async(DATA)
        got = []
        for _ in range(3):
            got += await attempt(stream, pause)
        return got + [page.pageid async for page in stream]

    for _ in range(4):
        assert asyncio.run(asyncio.wait_for(main(), 20)) == list(range(1, PAGES + 1))


def test_a_held_future_keeps_its_page_until_let_go():
    # Code that still holds the future may await it: its page stays on it, and the stream goes
    # on with the next ones. Let go unreceived, it comes back.
    async def main():
        stream = _quarnel.extract_pages_async(DATA)
        held = stream.__anext__()
        while not held.done():
            await asyncio.sleep(0.001)
        first = [(await stream.__anext__()).pageid for _ in range(2)]
        del held
        return first + [page.pageid async for page in stream]

    assert asyncio.run(main()) == [2, 3, 1] + list(range(4, PAGES + 1))


def test_a_callback_on_the_future_receives_its_page():
    # A done callback is called with the future and may read it later: the page is its.
    async def main():
        stream = _quarnel.extract_pages_async(DATA)
        kept = []
        stream.__anext__().add_done_callback(kept.append)
        rest = [page.pageid async for page in stream]
        return kept[0].result().pageid, rest

    assert asyncio.run(main()) == (1, list(range(2, PAGES + 1)))


async def until_set(future):
    # Each turn of this loop is queued before the page's completion or after it; the first turn
    # that finds the page set was queued before the completion set it, so before the wake-up of
    # the task awaiting it.
    while not future.done():
        time.sleep(0.0005)
        await asyncio.sleep(0)


@pytest.mark.parametrize("reader", ["code", "done callback", "code, after the cancel"])
@pytest.mark.parametrize("make_task", [asyncio.create_task, python_task], ids=["C", "Python"])
def test_a_page_read_by_other_code_is_not_handed_out_again(make_task, reader):
    # A task awaits the future and is cancelled once its page is set, before it resumes. Code
    # that read the future's result received the page: the stream goes on with the next one.
    # Read only after the cancel gave it back to the stream, the future raises CancelledError.
    read_first = reader != "code, after the cancel"

    async def main():
        stream = _quarnel.extract_pages_async(DATA)
        future = stream.__anext__()

        async def awaiter():
            return (await future).pageid

        task = make_task(awaiter())
        got = []
        if reader == "done callback":
            # Called before the task's wake-up.
            future.add_done_callback(lambda f: (got.append(f.result().pageid), task.cancel()))
        await asyncio.sleep(0)  # its await begins
        await until_set(future)
        if reader == "code":
            got.append(future.result().pageid)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        if not read_first:
            with pytest.raises(asyncio.CancelledError):
                future.result()
            with pytest.raises(asyncio.CancelledError):
                future.exception()
        return got + [page.pageid async for page in stream]

    for _ in range(3):
        assert asyncio.run(asyncio.wait_for(main(), 20)) == list(range(1, PAGES + 1))
