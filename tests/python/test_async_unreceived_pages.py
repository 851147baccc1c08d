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


async def take_from(future):
    return await future


async def given_back_future(stream):
    """A future whose page went back to the stream: the task awaiting it is cancelled by a done
    callback, which runs between the page's arrival and the task's wake-up."""
    future = stream.__anext__()
    task = asyncio.create_task(take_from(future))
    future.add_done_callback(lambda f: task.cancel())
    with pytest.raises(asyncio.CancelledError):
        await task
    return future


async def in_task_group(future):
    async with asyncio.TaskGroup() as group:
        child = group.create_task(take_from(future))
    return child


async def as_completed_one(future):
    return [await f for f in asyncio.as_completed([future])]


# Each helper over the given-back future: what it ends with ("cancelled": CancelledError).
HELPERS = {
    "gather": (lambda f: asyncio.gather(f), "cancelled"),
    "gather, return_exceptions": (lambda f: asyncio.gather(f, return_exceptions=True),
                                  "a CancelledError"),
    "wait_for": (lambda f: asyncio.wait_for(f, 2), "cancelled"),
    "wait_for of gather": (lambda f: asyncio.wait_for(asyncio.gather(f), 2), "cancelled"),
    "wait_for of gather, return_exceptions": (
        lambda f: asyncio.wait_for(asyncio.gather(f, return_exceptions=True), 2),
        "a CancelledError"),
    "wait": (lambda f: asyncio.wait([f]), "done"),
    "shield": (lambda f: asyncio.shield(f), "cancelled"),
    "as_completed": (as_completed_one, "cancelled"),
    "TaskGroup": (in_task_group, "a cancelled task"),
}


@pytest.mark.parametrize("helper", list(HELPERS))
def test_a_future_whose_page_went_back_is_cancelled_to_every_asyncio_helper(helper):
    # asyncio's helpers read the outcome of a done future that is not cancelled. The future
    # read as done but not cancelled, and reading it raised: gather's callback died, so gather
    # never ended, and neither could wait_for's cancel of it. The page is handed out once, by
    # the stream's next request.
    use, expected = HELPERS[helper]

    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(4, lines=10))
        future = await given_back_future(stream)
        # A task of its own, waited on without cancelling it: a helper that never ends fails
        # here instead of hanging the test.
        task = asyncio.ensure_future(use(future))
        finished, _ = await asyncio.wait([task], timeout=5)
        if task not in finished:
            return "still waiting", future.cancelled(), []
        if task.cancelled() or isinstance(task.exception(), asyncio.CancelledError):
            ended = "cancelled"  # gather of a cancelled future raises its CancelledError
        elif task.exception() is not None:
            ended = repr(task.exception())
        else:
            got = task.result()
            if isinstance(got, tuple):  # asyncio.wait's (done, pending)
                ended = "done" if got == ({future}, set()) else repr(got)
            elif isinstance(got, asyncio.Task):
                ended = "a cancelled task" if got.cancelled() else repr(got)
            elif isinstance(got, list) and len(got) == 1:
                ended = ("a CancelledError" if type(got[0]) is asyncio.CancelledError
                         else repr(got))
            else:
                ended = repr(got)
        assert future.done() and not future.cancel()
        return ended, future.cancelled(), [page.pageid async for page in stream]

    # The loop is closed without waiting for what is left: a helper that never ends stays
    # pending rather than keep the test waiting.
    loop = asyncio.new_event_loop()
    try:
        for _ in range(3):
            assert loop.run_until_complete(main()) == (expected, True, [1, 2, 3, 4])
    finally:
        loop.close()


async def await_each(stream, count):
    got = []
    for _ in range(count):
        try:
            got.append((await stream.__anext__()).pageid)
        except StopAsyncIteration:
            got.append("end")
    return got


async def three_at_once(stream, count):
    got = []
    while len(got) < count:
        for g in await asyncio.gather(*(stream.__anext__() for _ in range(3)),
                                      return_exceptions=True):
            got.append("end" if isinstance(g, StopAsyncIteration) else g.pageid)
    return got[:count]


async def async_for(stream, count):
    got = [page.pageid async for page in stream]
    return (got + await await_each(stream, count))[:count]


READERS = {"one await at a time": await_each, "three awaits at once": three_at_once,
           "async for, then awaits": async_for}


@pytest.mark.parametrize("pause", [0, 0.3], ids=["at once", "after a pause"])
@pytest.mark.parametrize("reader", list(READERS))
@pytest.mark.parametrize("pages", [1, 2, 3])
def test_a_future_let_go_unawaited_loses_no_page_at_any_position(pages, reader, pause):
    # A pending future let go before its page came: the page went to it anyway (the call that
    # asked whether it was cancelled held it while its holders were counted), and came back only
    # after the next request had been given the end. The last page was lost, or handed out after
    # the end.
    async def main(position):
        stream = _quarnel.extract_pages_async(long_pdf(pages, lines=10))
        got = [(await stream.__anext__()).pageid for _ in range(position - 1)]
        stream.__anext__()  # let go at once
        gc.collect()
        if pause:
            await asyncio.sleep(pause)
        count = pages - len(got) + 3
        return got + await READERS[reader](stream, count)

    for position in range(1, pages + 1):
        expected = list(range(1, pages + 1)) + ["end"] * 3
        assert asyncio.run(asyncio.wait_for(main(position), 20)) == expected, position


def test_nothing_is_handed_out_after_the_end():
    # A page set on a future that code still holds is that code's: the stream goes on without
    # it, to its end. When the future is let go unread afterwards, its page comes back to the
    # stream, which had already ended: it yielded that page after its end.
    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(2, lines=10))
        first = (await stream.__anext__()).pageid
        held = stream.__anext__()
        while not held.done():
            await asyncio.sleep(0.001)
        got = [first] + await await_each(stream, 1)
        del held
        return got + await await_each(stream, 2) + [p.pageid async for p in stream]

    for _ in range(3):
        assert asyncio.run(main()) == [1, "end", "end", "end"]


@pytest.mark.parametrize("pages", [1, 3])
def test_the_end_waits_for_a_last_page_on_its_way_to_a_cancelled_await(pages):
    # The last page is set on a future a task awaits, and the next request is made before that
    # task wakes up, cancelled: the page comes back to the stream, and the request made meanwhile
    # gets it. It got the end instead, and the page came after the end or not at all.
    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(pages, lines=200))
        got = [(await stream.__anext__()).pageid for _ in range(pages - 1)]
        future = stream.__anext__()
        task = asyncio.create_task(take_from(future))
        meanwhile = []

        def next_then_cancel(f):
            meanwhile.append(stream.__anext__())
            task.cancel()

        future.add_done_callback(next_then_cancel)
        try:
            got.append((await task).pageid)  # its wake-up came first after all
            returned = False
        except asyncio.CancelledError:
            returned = True
        try:
            got.append((await meanwhile[0]).pageid)
        except StopAsyncIteration:
            got.append("end")
        return returned, got + await await_each(stream, 2)

    returned = []
    for _ in range(6):
        came_back, got = asyncio.run(asyncio.wait_for(main(), 20))
        assert got == list(range(1, pages + 1)) + ["end"] * 2, came_back
        returned.append(came_back)
    assert any(returned)


class _StopTheLoop(SystemExit):
    """Leaves the loop at once from a callback: the callbacks after it in the same turn (the
    wake-up of the task awaiting the page) never run."""


@pytest.mark.parametrize("collected", [False, True], ids=["held", "collected"])
@pytest.mark.parametrize("pages", [1, 3])
def test_a_page_in_transit_to_a_loop_closed_by_hand_goes_to_the_next_request(pages, collected):
    # A task awaits the first page; the page is set on its future, and the loop stops before the
    # task's wake-up runs and is closed by hand (asyncio.run would cancel the task first). That
    # task never runs again: read on another loop, the stream hands the page out in its place
    # and ends after the last page, instead of waiting for ever for a page nobody can receive;
    # also once the task, its future and the page went with a collection.
    stream = _quarnel.extract_pages_async(long_pdf(pages, lines=2))
    loop = asyncio.new_event_loop()
    held = []

    async def first():
        future = stream.__anext__()

        # Asks each turn whether the page is set, from a callback of the loop, not of the
        # future (which would be code receiving the page): it runs before the wake-up that
        # setting the page scheduled, in the same turn or the next.
        def watch():
            if future.done():
                raise _StopTheLoop()
            loop.call_soon(watch)

        loop.call_soon(watch)
        held.append(future)
        return (await future).pageid

    try:
        with pytest.raises(_StopTheLoop):
            loop.run_until_complete(first())
        assert held[0].done() and not held[0].cancelled()
    finally:
        loop.close()
    if collected:
        del held[:]
        gc.collect()

    async def rest():
        return [page.pageid async for page in stream]

    async def bounded():
        return await asyncio.wait_for(rest(), 10)

    assert asyncio.run(bounded()) == list(range(1, pages + 1))
    if not collected:
        assert held[0].cancelled()  # its page went back
