"""The asynchronous page stream: pages awaited from asyncio equal extract_pages's, in page order,
whatever the awaiters do (concurrent awaits, timeouts and other cancels, aclose); the event loop
keeps running while pages are made; the stream's threads end when it is closed or dropped, and
at interpreter exit."""
import asyncio
import contextvars
import gc
import os
import subprocess
import sys
import textwrap

import pytest

import _quarnel
from _long_pdf import long_pdf
from _paths import FIXTURES, corpus_dir, corpus_missing_reason
from _sanitizers import FORK_REASON, UNDER_ASAN
from _stream_pdfs import native_threads, pdf_with_bad_page, wait_for_threads

SKIP_CORPUS = corpus_missing_reason()
SAMPLE = FIXTURES / "sample" / "sample.pdf"
HERE = os.path.dirname(os.path.abspath(__file__))


def dump(item):
    """A structural dump of a layout object: its kind, box, and the text of every text box."""
    out = [type(item).__name__, tuple(round(v, 3) for v in item.bbox)]
    if isinstance(item, (_quarnel.LTTextBoxHorizontal, _quarnel.LTTextBoxVertical)):
        out.append(item.get_text())
    elif isinstance(item, (_quarnel.LTPage, _quarnel.LTFigure)):
        out.append([dump(child) for child in item])
    return out


def page_dump(page):
    return (page.pageid, dump(page))


async def collect(stream):
    return [page async for page in stream]


def run(coro):
    return asyncio.run(coro)


def book_cases():
    cases = [("sample", SAMPLE)]
    if not SKIP_CORPUS:
        cases += [(n, corpus_dir() / n) for n in ("text/pdfjs-tracemonkey-two-column.pdf",
                                                   "structure/qpdf-page-labels.pdf",
                                                   "text/pdfjs-vertical-and-horizontal.pdf")]
    return cases


@pytest.mark.parametrize("name,path", book_cases(), ids=[c[0] for c in book_cases()])
def test_async_pages_equal_extract_pages(name, path):
    data = path.read_bytes()
    want = [page_dump(p) for p in _quarnel.extract_pages(data)]
    assert len(want) >= 1
    got = run(collect(_quarnel.extract_pages_async(data)))
    assert [page_dump(p) for p in got] == want
    doc = _quarnel.PDFDocument(data)
    got = run(collect(_quarnel.extract_pages_async_from_document(doc)))
    assert [page_dump(p) for p in got] == want
    # A selection: pages in ascending order whatever the order given.
    last = len(want) - 1
    got = run(collect(_quarnel.extract_pages_async(data, page_numbers=[last, 0], caching=False)))
    assert [p.pageid for p in got] == sorted({1, last + 1})


def test_empty_selection_and_poc():
    async def main():
        assert await _quarnel.async_runtime_poc() == 42
        stream = _quarnel.extract_pages_async(SAMPLE.read_bytes(), page_numbers=[])
        assert stream.__aiter__() is stream
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()

    run(main())


def test_call_time_errors():
    # Data that is no PDF fails as the document opener fails it (the text road's error).
    with pytest.raises(ValueError, match="^Failed to extract pages: no valid xref table found$"):
        _quarnel.extract_pages_async(b"%PDF-1")
    with pytest.raises(ValueError, match="^Failed to extract pages: "):
        _quarnel.extract_pages_async(b"hello, this is not a PDF at all")
    with pytest.raises(TypeError):
        _quarnel.extract_pages_async("not bytes")
    with pytest.raises(TypeError, match="page_numbers"):
        _quarnel.extract_pages_async(SAMPLE.read_bytes(), page_numbers="01")
    with pytest.raises(TypeError, match="laparams"):
        _quarnel.extract_pages_async(SAMPLE.read_bytes(), laparams={})
    with pytest.raises(TypeError, match="doc"):
        _quarnel.extract_pages_async_from_document(SAMPLE.read_bytes())
    with pytest.raises(TypeError):
        _quarnel.extract_pages_async(SAMPLE.read_bytes(), bogus=1)
    # Without a running loop the awaitables cannot be made.
    stream = _quarnel.extract_pages_async(SAMPLE.read_bytes())
    for call in (stream.__anext__, stream.aclose, _quarnel.async_runtime_poc):
        with pytest.raises(RuntimeError, match="no running event loop"):
            call()
    assert "AsyncPageStream" not in _quarnel.__all__
    assert type(stream).aclose.__text_signature__ == "($self)"
    for cls in (type(stream), _quarnel.PyTableStream):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        assert cls.__doc__ is None


def test_registration_order():
    names = ["async_runtime_poc", "extract_pages_async", "extract_pages_async_from_document",
             "PyTableStream", "extract_tables_stream_from_document"]
    at = _quarnel.__all__.index(names[0])
    assert _quarnel.__all__[at:at + len(names)] == names


def test_page_with_an_unusable_box_comes_at_its_turn():
    # The page's own box counts as absent: it inherits the tree's, and no page is lost.
    async def main():
        stream = _quarnel.extract_pages_async(pdf_with_bad_page(5, 2))
        pages = await collect(stream)
        assert [p.pageid for p in pages] == [1, 2, 3, 4, 5]
        assert {p.bbox for p in pages} == {(0.0, 0.0, 612.0, 792.0)}
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()

    run(main())


def test_concurrent_awaiters_get_different_pages_in_order():
    data = long_pdf(40, lines=20)

    async def main():
        stream = _quarnel.extract_pages_async(data)
        seen = []
        while True:
            got = await asyncio.gather(stream.__anext__(), stream.__anext__(), stream.__anext__(),
                                       return_exceptions=True)
            pages = [g.pageid for g in got if not isinstance(g, BaseException)]
            ends = [g for g in got if isinstance(g, BaseException)]
            assert all(isinstance(e, StopAsyncIteration) for e in ends)
            # The earlier await gets the earlier page; ends come only after pages.
            assert got[:len(pages)] == [g for g in got if not isinstance(g, BaseException)]
            assert pages == sorted(pages)
            seen += pages
            if ends:
                return seen

    assert run(main()) == list(range(1, 41))


def test_timeouts_lose_no_page():
    data = long_pdf(60, lines=30)

    async def main():
        stream = _quarnel.extract_pages_async(data)
        got, timeouts = [], 0
        while True:
            # A zero timeout cancels the await before it can be served.
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(stream.__anext__(), 0)
            # Short timeouts race with the delivery of a page already on its way.
            try:
                page = await asyncio.wait_for(stream.__anext__(), 0.0005)
            except asyncio.TimeoutError:
                timeouts += 1
                continue
            except StopAsyncIteration:
                return got, timeouts
            got.append(page.pageid)

    got, _ = run(main())
    assert got == list(range(1, 61))


def test_cancelled_after_its_page_was_matched_gives_the_page_back():
    data = long_pdf(12, lines=10)

    async def main():
        stream = _quarnel.extract_pages_async(data)
        first = await stream.__anext__()
        await asyncio.sleep(0.05)  # lets later pages wait in the channel
        for _ in range(5):
            fut = stream.__anext__()
            assert not fut.done()  # pending even with pages ready: the loop is not held up
            fut.cancel()
        rest = await collect(stream)
        return [first.pageid] + [p.pageid for p in rest]

    assert run(main()) == list(range(1, 13))


# Ways of cancelling an await over and over while pages arrive, each retrying until the end; the
# cancel often comes after the page was set on the awaited future but before the awaiting task
# resumed. Each returns the page ids received and, for the done-callback one, how many of its
# cancels reached a task.
async def retrying(attempt, retried):
    """Awaits `attempt(turn)` until the end of the stream, retrying on the `retried` exceptions;
    the page ids received, in order."""
    got, turn = [], 0
    while True:
        try:
            page = await attempt(turn)
        except retried:
            continue
        except StopAsyncIteration:
            return got
        finally:
            turn += 1
        got.append(page.pageid)


async def by_timeout(stream):
    async def attempt(turn):
        async with asyncio.timeout(0.0005):
            return await stream.__anext__()

    return await retrying(attempt, TimeoutError), None


async def by_wait_for(stream):
    async def attempt(turn):
        return await asyncio.wait_for(stream.__anext__(), 0.0005)

    return await retrying(attempt, TimeoutError), None


async def take(stream):
    return await stream.__anext__()


async def take_from(future):
    return await future


async def by_task_cancel(stream):
    async def attempt(turn):
        task = asyncio.create_task(take(stream))
        await asyncio.sleep(0.0002 * (turn % 4))
        task.cancel()
        return await task

    return await retrying(attempt, asyncio.CancelledError), None


async def by_done_callback(stream):
    # The awaiting task is cancelled as soon as its future holds a page, every time: before the
    # page could reach it.
    cancels = 0

    async def attempt():
        future = stream.__anext__()
        me = asyncio.current_task()

        def cancel_me(f):
            nonlocal cancels
            if not f.cancelled() and f.exception() is None and me.cancel():
                cancels += 1

        future.add_done_callback(cancel_me)
        return await future

    got = await retrying(lambda turn: asyncio.create_task(attempt()), asyncio.CancelledError)
    return got, cancels


async def by_future_cancel(stream):
    async def attempt(turn):
        future = stream.__anext__()
        await asyncio.sleep(0.0002 * (turn % 4))
        if future.cancel():
            raise asyncio.CancelledError
        return future.result()

    return await retrying(attempt, asyncio.CancelledError), None


async def by_task_group(stream):
    # Three tasks await together; the deadline cancels the group, which cancels them all.
    got = []

    async def keep():
        got.append((await stream.__anext__()).pageid)

    while True:
        try:
            async with asyncio.timeout(0.001):
                async with asyncio.TaskGroup() as group:
                    for _ in range(3):
                        group.create_task(keep())
        except TimeoutError:
            continue
        except ExceptionGroup as ended:
            assert ended.split(StopAsyncIteration)[1] is None  # nothing but the end
            return got, None


CANCELLING = [by_timeout, by_wait_for, by_task_cancel, by_done_callback, by_future_cancel,
              by_task_group]


@pytest.mark.parametrize("shape", CANCELLING, ids=[f.__name__ for f in CANCELLING])
def test_cancelled_awaits_lose_repeat_or_reorder_no_page(shape):
    pages = 60
    data = long_pdf(pages, lines=30)
    got, cancels = run(shape(_quarnel.extract_pages_async(data)))
    assert got == list(range(1, pages + 1))
    if shape is by_done_callback:
        # Every page was first set on a future whose task was then cancelled, and still came.
        assert cancels == pages


def relay(future):
    """A future of the caller's own that a done callback resolves with `future`'s outcome; the
    callback keeps nothing of `future`, so only the stream holds it until it is done."""
    out = asyncio.get_running_loop().create_future()

    def copy(f):
        if f.exception() is not None:
            out.set_exception(f.exception())
        else:
            out.set_result(f.result())

    future.add_done_callback(copy)
    return out


async def after_a_while(future):
    await asyncio.sleep(0.05)  # its page is set meanwhile
    return await future


async def polled(future):
    while not future.done():
        await asyncio.sleep(0.001)
    return future.result()


async def by_wait(future):
    done, _ = await asyncio.wait([future])
    return done.pop().result()


async def by_gather(future):
    return (await asyncio.gather(future))[0]


# Ways of receiving what one `__anext__` hands out, each with nothing else holding the future.
RECEIVING = {
    "done callback": relay,
    "ensure_future, done callback": lambda f: relay(asyncio.ensure_future(f)),
    "asyncio.wait": by_wait,
    "gather": by_gather,
    "held, awaited later": after_a_while,
    "held, polled with done()": polled,
}


@pytest.mark.parametrize("way", list(RECEIVING))
def test_every_future_handed_out_gets_its_page_whoever_holds_it(way):
    receive = RECEIVING[way]

    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(6, lines=10))
        got = []
        while True:
            try:
                got.append((await receive(stream.__anext__())).pageid)
            except StopAsyncIteration:
                return got

    # The wait guards against a future whose callbacks are never called.
    assert run(asyncio.wait_for(main(), 20)) == list(range(1, 7))


def test_requests_taken_by_done_callbacks_alone_get_the_pages_in_order():
    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(5, lines=10))
        outs = [relay(stream.__anext__()) for _ in range(7)]
        return await asyncio.gather(*outs, return_exceptions=True)

    got = run(asyncio.wait_for(main(), 20))
    assert [g.pageid for g in got[:5]] == [1, 2, 3, 4, 5]
    assert all(isinstance(g, StopAsyncIteration) for g in got[5:])


def python_task(coro):
    return asyncio.tasks._PyTask(coro, loop=asyncio.get_running_loop())


@pytest.mark.parametrize("make_task", [asyncio.create_task, python_task], ids=["C", "Python"])
def test_a_task_whose_step_failed_before_asking_for_its_wake_up_gets_its_page(make_task):
    # asyncio's task step asks the awaited future for a wake-up through its add_done_callback;
    # when that fails (memory running out), the step's error goes to the loop and the task
    # waits on nothing. The page future wakes it once its page is set.
    async def main():
        loop = asyncio.get_running_loop()
        reported = []
        loop.set_exception_handler(lambda _, context: reported.append(context.get("exception")))
        stream = _quarnel.extract_pages_async(long_pdf(3, lines=10))
        # An await that completes first shows the page futures how a C task is woken.
        assert (await stream.__anext__()).pageid == 1
        future = stream.__anext__()

        def refuse(callback, *, context=None):
            del future.add_done_callback
            raise MemoryError

        future.add_done_callback = refuse
        task = make_task(take_from(future))
        done, _ = await asyncio.wait([task], timeout=20)
        if task not in done:
            return None, [], reported  # never woken
        rest = [page.pageid async for page in stream]
        return task.result().pageid, rest, reported

    # Not asyncio.run, whose ending would wait for ever on a task that was never woken.
    loop = asyncio.new_event_loop()
    try:
        second, rest, reported = loop.run_until_complete(main())
    finally:
        loop.close()
    assert (second, rest) == (2, [3])
    # The refused wake-up only: the repair raised nothing in the loop.
    assert [type(e) for e in reported] == [MemoryError]


ROLE = contextvars.ContextVar("ROLE", default="none")


@pytest.mark.parametrize("make_task", [asyncio.create_task, python_task], ids=["C", "Python"])
def test_a_repaired_wake_up_runs_in_the_awaiting_tasks_own_context(make_task):
    # The future is asked for in one context and awaited in a task of its own, whose step fails
    # to ask for its wake-up; the wake-up made afresh runs the awaiting task's step in that
    # task's context, the same object: what it sets there is what its later steps see. The
    # request and the await are made in one step, so the page cannot be set before the await
    # begins (the loop sets it), and the repair is reached on every run.
    async def main():
        loop = asyncio.get_running_loop()
        loop.set_exception_handler(lambda _, context: None)
        stream = _quarnel.extract_pages_async(long_pdf(3, lines=10))
        assert (await stream.__anext__()).pageid == 1
        asker = contextvars.copy_context()
        asker.run(ROLE.set, "asker")

        async def awaiter():
            ROLE.set("awaiter")
            future = asker.run(stream.__anext__)

            def refuse(callback, *, context=None):
                del future.add_done_callback
                raise MemoryError

            future.add_done_callback = refuse
            assert not future.done()
            page = await future
            seen = [ROLE.get()]
            ROLE.set("woken")
            await asyncio.sleep(0)
            seen.append(ROLE.get())
            return page.pageid, seen

        task = make_task(awaiter())
        done, _ = await asyncio.wait([task], timeout=20)
        return task.result() if task in done else None

    loop = asyncio.new_event_loop()
    try:
        got = loop.run_until_complete(main())
    finally:
        loop.close()
    assert got == (2, ["awaiter", "woken"])


def test_awaits_return_asyncio_futures_and_a_given_back_page_comes_first():
    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(4, lines=10))
        future = stream.__anext__()
        assert isinstance(future, asyncio.Future) and asyncio.isfuture(future)
        assert not future.done()
        task = asyncio.create_task(take_from(future))
        seen = []

        def cancel_task(f):
            # Runs before the task's wake-up, and leaves the page unread.
            seen.append(f.done())
            task.cancel()

        future.add_done_callback(cancel_task)
        with pytest.raises(asyncio.CancelledError):
            await task
        assert seen == [True] and future.done() and not future.cancel()
        again = stream.__anext__()
        assert again is not future and again.done() and (await again).pageid == 1
        # The page is the other future's now.
        with pytest.raises(asyncio.CancelledError):
            future.result()
        pending = stream.__anext__()
        assert pending.cancel() and pending.cancelled()
        rest = [(await stream.__anext__()).pageid for _ in range(3)]
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        return rest

    assert run(main()) == [2, 3, 4]


def test_aclose_drops_a_given_back_page():
    async def main():
        stream = _quarnel.extract_pages_async(long_pdf(3, lines=10))
        future = stream.__anext__()
        task = asyncio.create_task(take_from(future))
        future.add_done_callback(lambda f: task.cancel())
        with pytest.raises(asyncio.CancelledError):
            await task
        await stream.aclose()
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()

    run(main())


@pytest.mark.parametrize("failed", [False, True], ids=["page", "failure"])
def test_the_future_gives_back_only_what_no_code_received(failed):
    # The rules the stream relies on, on its future type alone, with several awaits of one
    # future: the outcome is given back only when every await was left without it.
    async def main():
        stream = _quarnel.extract_pages_async(SAMPLE.read_bytes(), page_numbers=[])
        ended = stream.__anext__()
        future_type = type(ended)
        with pytest.raises(StopAsyncIteration):
            await ended
        loop = asyncio.get_running_loop()
        outcome = ValueError("Failed to extract pages: x") if failed else object()
        given = []

        async def ends(cancelled):
            # One task per item awaits a new future; the outcome is set while they wait, and the
            # tasks marked are cancelled before they resume.
            future = future_type(loop, lambda *back: given.append(back), 7)
            tasks = [asyncio.create_task(take_from(future)) for _ in cancelled]
            await asyncio.sleep(0)
            (future.set_exception if failed else future.set_result)(outcome)
            for task, cancel in zip(tasks, cancelled):
                if cancel:
                    task.cancel()
            return await asyncio.gather(*tasks, return_exceptions=True)

        for cancelled in ([True], [True, True], [False], [True, False], [False, True]):
            given.clear()
            got = await ends(cancelled)
            assert [g is outcome for g in got] == [not c for c in cancelled]
            assert given == ([(7, failed, outcome)] if all(cancelled) else []), cancelled

    run(main())


def test_the_loop_keeps_running_while_pages_are_made():
    data = pdf_with_bad_page(30, 99, heavy_lines=3000)

    async def main():
        ticks = 0

        async def ticker():
            nonlocal ticks
            while True:
                await asyncio.sleep(0.001)
                ticks += 1

        task = asyncio.create_task(ticker())
        stream = _quarnel.extract_pages_async(data)
        await asyncio.sleep(0)
        fut = stream.__anext__()
        assert not fut.done()
        first = await fut
        at_first_page = ticks
        pages = [first] + await collect(stream)
        task.cancel()
        return at_first_page, len(pages)

    at_first_page, count = run(main())
    assert count == 30
    # The first page takes many loop turns to lay out; the ticker ran meanwhile.
    assert at_first_page > 0


@pytest.mark.parametrize("how", ["aclose", "drop"])
def test_closing_ends_the_stream_and_its_threads(how):
    data = long_pdf(600, lines=30)

    async def main():
        await _quarnel.async_runtime_poc()  # the process-wide runtime thread exists from here on
        before = native_threads()
        stream = _quarnel.extract_pages_async(data)
        assert (await stream.__anext__()).pageid == 1
        await asyncio.sleep(0.2)  # the producer fills the channel and blocks
        assert native_threads() > before
        if how == "aclose":
            assert await stream.aclose() is None
            assert await stream.aclose() is None
            for _ in range(2):
                with pytest.raises(StopAsyncIteration):
                    await stream.__anext__()
            return before, stream  # kept alive: closing alone must end the threads
        del stream
        gc.collect()
        return before, None

    before, stream = run(main())
    assert wait_for_threads(before) <= before
    del stream


def test_interpreter_exit_with_live_streams():
    # A stream whose producer is blocked on a full channel, one waiting inside the page stream,
    # and a pending await: the interpreter still exits at once and cleanly.
    code = textwrap.dedent(f"""
        import asyncio, sys
        sys.path.insert(0, {HERE!r})
        import _quarnel
        from _long_pdf import long_pdf
        data = long_pdf(3000, lines=30)
        keep = []
        async def main():
            for _ in range(2):
                s = _quarnel.extract_pages_async(data)
                await s.__anext__()
                keep.append(s)
            keep.append(keep[0].__anext__())
            await asyncio.sleep(0.05)
            print("leaving", flush=True)
        loop = asyncio.new_event_loop()
        loop.run_until_complete(main())
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "leaving"
    assert "Fatal" not in proc.stderr


@pytest.mark.skipif(UNDER_ASAN, reason=FORK_REASON)
def test_forked_child_starts_its_own_runtime_and_exits_cleanly():
    # The parent has a running runtime and live streams whose threads hold their locks at
    # times; the child awaits through a runtime of its own, is refused the parent's streams,
    # and exits normally (dropping its copies of them) without waiting on those locks.
    code = textwrap.dedent(f"""
        import asyncio, os, sys
        sys.path.insert(0, {HERE!r})
        import _quarnel
        from _long_pdf import long_pdf
        async def poc():
            return await _quarnel.async_runtime_poc()
        async def start():
            s = _quarnel.extract_pages_async(long_pdf(2000, lines=30))
            await s.__anext__()
            return s
        async def parents_stream():
            try:
                await keep.__anext__()
            except RuntimeError as e:
                return str(e)
        loop = asyncio.new_event_loop()
        keep = loop.run_until_complete(start())
        doc = _quarnel.PDFDocument(long_pdf(2000, lines=30, ruled=True))
        box = (0.0, 0.0, 612.0, 792.0)
        geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 2000
        tables = _quarnel.extract_tables_stream_from_document(doc, geoms)
        next(tables)
        pid = os.fork()
        if pid == 0:
            ok = asyncio.run(poc()) == 42
            ok = ok and asyncio.run(parents_stream()) == "the stream was started in another process"
            try:
                next(tables)
                ok = False
            except RuntimeError as e:
                ok = ok and str(e) == "the stream was started in another process"
            print("child", ok, flush=True)
            sys.exit(0 if ok else 3)
        _, status = os.waitpid(pid, 0)
        print("parent", os.waitstatus_to_exitcode(status), flush=True)
        """)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["child", "True", "parent", "0"]
