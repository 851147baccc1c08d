"""Memory running out ends a call in MemoryError or in its full result: never a crash, another
exception, "cancelled" or a partial result, and an object whose values failed to be made gives
them in full when read again. One Python allocation is made to fail at many points of every
public entry point (_oom_cases.py: each function and constructor, with positional and with
keyword arguments, each property and method of every class, `copy.copy`), and address-space
limits are put around the page roads. Many values under one failure: every iterator is walked
to its end, and every layout value of a page read, with the failure falling on one of them.
Every case runs in a child forked from a warm process (_oom_child.py), so a crash ends one case,
and the warm processes run side by side."""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

import _quarnel as q
from _failalloc import environment
from _oom_cases import WalkCase, all_cases, sequence_cases
from _paths import FIXTURES
from _sanitizers import FORK_REASON, UNDER_ASAN

CHILD = Path(__file__).resolve().parent / "_oom_child.py"
# pdfLaTeX: 40 pages, each a ruled table, so the table road finds tables on every page.
PDF = FIXTURES / "tables" / "ruled-pages.pdf"

# Failure points: every allocation of the first few (where a call makes its arguments, its
# result and its first values), then spread further; bench/oom_matrix.py runs them densely.
POINTS = [0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 17, 21, 26, 32, 40, 50, 63, 79, 99, 124, 155, 194,
          243, 304, 380, 475, 594, 743, 929, 1161, 1451, 1814, 2268]
# The async page streams: 45 points spread over their walk of every-kind.pdf (some 3,000 Python
# allocations, the event loop's included), with a time limit per case, as a lost wake-up waits
# for ever.
ASYNC_POINTS = list(range(0, 45 * 66, 66))
ASYNC_HANGS_ALLOWED = 2
# MiB of address space over what the process uses before the call. Each worker thread maps a
# stack and a malloc arena of 64 MiB, so on this file calls start to finish between 150 and 250
# MiB: the limits are dense there.
LIMITS = ["+0", "+2", "+8", "+32", "+96", "+136", "+152", "+168", "+184", "+200", "+216", "+1024"]
JOBS = min(8, os.cpu_count() or 1)
# The sequences (_oom_cases.sequence_cases), each walked to its end under the failure: the
# iterators at every point of their first calls, then spread to where the longest walk (the
# table stream's) ends; the walk of every layout value of a page at a stride over its length.
# bench/oom_matrix.py runs every point of each.
SEQUENCE_POINTS = list(range(0, 40)) + list(range(40, 2000, 67))
WALK_POINTS = list(range(0, 16000, 307))
# Iterators over objects made before the walk, which hand them out without making any.
HANDING_OUT_MADE_OBJECTS = {"iter(Plane)", "iter(NumberTree)", "iter(process_pages())"}


# The matrices run every case in a child forked from a warm process whose threads (the module's
# own among them) may be allocating.
FORKS_FROM_THREADS = pytest.mark.skipif(UNDER_ASAN, reason=FORK_REASON)


def capi_missing_reason():
    run = subprocess.run([sys.executable, "-c", "import _testcapi"], capture_output=True)
    return None if run.returncode == 0 else "_testcapi is not installed with this Python"


def run_child(mode, road, cases, *extra, pdf=PDF):
    out = subprocess.run([sys.executable, str(CHILD), mode, road, str(pdf),
                          ",".join(str(c) for c in cases), *extra],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    outcomes = dict(line.split(" ", 1) for line in out.stdout.splitlines())
    assert sorted(outcomes) == sorted(str(c) for c in cases), out.stdout
    return outcomes


def run_matrix(names, points, timeout=60, jobs=JOBS, allocator="python", shares=1):
    """{case name: {point: outcome}} of every case under every point, over `jobs` warm
    children (the cases dealt out in turn, so that long and short ones mix). `points`: a list,
    or with a C allocator "every", "spread:K" or "last:K" (_oom_child.py); `allocator`: whose
    allocation fails (_failalloc.py); `shares`: children each case's points are dealt out to
    (for the long walks)."""
    wanted = points if isinstance(points, str) else ",".join(map(str, points))
    env = environment(allocator)

    def one(job):
        chunk, share = job
        out = subprocess.run([sys.executable, str(CHILD), "matrix", json.dumps(chunk),
                              wanted + share, str(timeout)], capture_output=True, text=True,
                             env=env)
        assert out.returncode == 0, out.stderr[-3000:]
        return [json.loads(line) for line in out.stdout.splitlines()]

    chunks = [names[i::jobs * 4] for i in range(jobs * 4)]
    parts = [""] if shares == 1 else ["@%d/%d" % (k, shares) for k in range(shares)]
    results = {name: {} for name in names}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for rows in pool.map(one, [(c, p) for c in chunks if c for p in parts]):
            for name, n, outcome in rows:
                results[name][n] = outcome
    for name in names:
        if isinstance(points, str):
            assert results[name], name
        else:
            assert sorted(results[name]) == sorted(points), name
    return results


def test_every_public_name_is_a_case():
    # A new function, class or member fails here until _oom_cases.py knows how to call it.
    assert all_cases()[1] == []


class MineFromMemoryError:
    """A caller's object whose own code fails with TypeError caused by MemoryError."""

    def __index__(self):
        raise TypeError("mine") from MemoryError()

    def read(self, *args):
        raise TypeError("mine") from MemoryError()


SAMPLE_PDF = (FIXTURES / "sample" / "sample.pdf").read_bytes()


@pytest.mark.parametrize("call", [
    lambda: q.extract_text(SAMPLE_PDF, maxpages=MineFromMemoryError()),
    lambda: q.extract_pages(SAMPLE_PDF, maxpages=MineFromMemoryError()),
    lambda: q.PDFParser(MineFromMemoryError()),
    lambda: q.PSStackParser(MineFromMemoryError()),
], ids=["extract_text maxpages", "extract_pages maxpages", "PDFParser fp", "PSStackParser fp"])
def test_a_type_error_of_the_callers_own_code_reaches_the_caller_as_it_is(call):
    # Only the TypeError pybind11 makes for a value it could not convert stands for the
    # MemoryError that caused it; the caller's own was turned into its cause too.
    with pytest.raises(TypeError, match="^mine$") as raised:
        call()
    assert type(raised.value.__cause__) is MemoryError


def test_the_modules_thread_locals_are_set_up_with_each_thread():
    # A thread-local of a library loaded with dlopen whose block is dynamic is allocated on a
    # thread's first use of it, and when that fails the C library ends the process ("cannot
    # allocate memory for thread-local data: ABORT") where memory running out must be
    # MemoryError. The module's block is static (STATIC_TLS), made with each thread: its own
    # thread-locals, pybind11's, and the C++ runtime's (the state of exceptions in flight,
    # std::call_once's), the runtime being linked in rather than taken from libstdc++, whose
    # block is dynamic (its unwinder excepted: libgcc_s has no thread-locals). Another library's
    # may not be taken into the static model (a TPOFF relocation naming its symbol): one it
    # already reached through the dynamic model cannot be moved there, and the import would fail.
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf (binutils) is not installed")
    if UNDER_ASAN:
        pytest.skip("the sanitizer's runtime replaces the C++ runtime's allocation, which is "
                    "then taken from the shared library")

    def read(*args):
        return subprocess.run([readelf, "-W", *args, q.__file__], capture_output=True,
                              text=True, check=True).stdout

    dynamic = read("--dynamic")
    assert re.search(r"\(FLAGS\).*STATIC_TLS", dynamic), dynamic
    needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
    assert not [n for n in needed if n.startswith(("libstdc++", "libfmt"))], needed
    # The unwinder alone is the shared one (test_unwinding.py says why); it has no thread-locals.
    assert [n for n in needed if n.startswith("libgcc_s")] == ["libgcc_s.so.1"], needed
    imported = [line.split()[-1] for line in read("--dyn-syms").splitlines()
                if " UND " in line]
    runtime = [name for name in imported if "@GLIBCXX" in name or "@CXXABI" in name]
    assert runtime == [], runtime
    out = read("--relocs")
    relocs = [line.split() for line in out.splitlines() if "_TPOFF" in line or "_DTPMOD" in line]
    assert relocs, out[:2000]
    # Columns: offset, info, type, then the symbol's value and name where it has one.
    others = [r for r in relocs if len(r) >= 5]
    assert others == []


def test_the_packages_values_are_made_of_are_imported_with_the_module():
    # Imported at a call's first value, under memory pressure, they failed with the error that
    # reading their files met (OSError 12, RuntimeError) instead of MemoryError.
    code = ("import sys, _quarnel\n"
            "print(sorted(m for m in sys.modules if m.startswith('vexolith')))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["['vexolith',", "'vexolith.pdftypes',",
                                  "'vexolith.psexceptions',", "'vexolith.psparser']"]


@pytest.fixture(scope="module")
def matrix():
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    names = sorted(n for n, c in all_cases()[0].items() if not c.asynchronous)
    return run_matrix(names, POINTS, timeout=120)


# Where the full result is an exception (copy.copy, a class without a constructor, a document
# without page labels), CPython itself may lose it on the way out when one allocation fails
# there: pure Python does the same (_oom_child.py).
ALLOWED = ("full", "MemoryError", "exception lost by CPython")


@FORKS_FROM_THREADS
def test_one_failed_allocation_on_every_entry_point_gives_memory_error_or_the_full_result(
        matrix):
    wrong = {name: {n: o for n, o in outcomes.items() if o not in ALLOWED}
             for name, outcomes in matrix.items()}
    wrong = {name: o for name, o in wrong.items() if o}
    assert not wrong, wrong
    # The failures reached the calls: most entry points met one (the others, reading a bool or
    # a small int, allocate nothing), every road through a document among them.
    failed = {name for name, outcomes in matrix.items() if "MemoryError" in outcomes.values()}
    assert len(failed) > 0.6 * len(matrix), sorted(set(matrix) - failed)
    assert {"extract_text", "extract_pages (keywords)", "PDFPage.attrs", "LTChar.__dict__",
            "TextConverter() (keywords)", "PDFDocument.get_page_labels"} <= failed


@FORKS_FROM_THREADS
def test_the_async_page_streams_end_in_memory_error_or_the_full_result():
    # The async streams' own mend is measured here: at most a couple of the lost wake-ups that
    # asyncio itself has (it drops a callback it cannot allocate) may remain.
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    names = sorted(n for n, c in all_cases()[0].items() if c.asynchronous)
    results = run_matrix(names, ASYNC_POINTS, timeout=20)
    # The first await of a stream under asyncio.run loses the stream's first page where
    # asyncio.run itself fails after the task's first step (run_until_complete leaves the task,
    # with the page on its way, to the loop it closes); a pure-Python async iterator loses its
    # first item at the same points. Only that page is lost: the next await gets the second.
    first_lost = "MemoryError, then " + second_page_of_async_stream()
    for name, outcomes in results.items():
        hangs = [n for n, o in outcomes.items() if o == "hang"]
        assert len(hangs) <= ASYNC_HANGS_ALLOWED, (name, hangs)
        allowed = (ALLOWED + ("hang",) + ASYNCIO_RUN_OWN
                   + ((first_lost,) if name == FIRST_OF_STREAM else ()))
        wrong = {n: o for n, o in outcomes.items()
                 if o not in allowed and not LOST_IN_CPYTHON.fullmatch(o)}
        assert not wrong, (name, wrong)


FIRST_OF_STREAM = "AsyncPageStream.__anext__"
# asyncio.run's own, as an async generator of plain Python under asyncio.run ends at the same
# kind of points: where one of its allocations fails, it leaves a loop marked running, and that
# asyncio.run or the next one refuses to run.
ASYNCIO_RUN_OWN = (
    "RuntimeError: Cannot run the event loop while another loop is running",
    "MemoryError, then raises RuntimeError: asyncio.run() cannot be called from a running "
    "event loop")
# CPython 3.11's own: a Python function whose exception it lost on the way out (the plain async
# generator meets it in os.environ's and the selector's lookups).
LOST_IN_CPYTHON = re.compile(
    r"SystemError: <function \S+ at 0x[0-9a-f]+> returned NULL without setting an exception")


def second_page_of_async_stream():
    """What the matrix child writes for the second page of that case's stream."""
    import asyncio

    from _oom_cases import INSTANCES, describe

    async def second():
        stream = INSTANCES["AsyncPageStream"]()
        await stream.__anext__()
        return await stream.__anext__()

    return repr(describe(asyncio.run(second())))[:200]


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
@pytest.mark.parametrize("road", ["extract_pages", "process_pages"])
def test_address_space_limits_give_memory_error_or_the_full_result(road):
    # Pages are laid out on worker threads, which cannot raise to the caller: a page that ran out
    # and a stream whose workers stopped for it must still read as MemoryError.
    reference = run_child("cold", road, ["0"], "-")["0"]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        # A fresh process per limit: a warm one has the memory of its first call to reuse.
        runs = [pool.submit(run_child, "cold", road, [limit], reference) for limit in LIMITS]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    wrong = {k: o for k, o in outcomes.items() if o not in ("full", "MemoryError")}
    assert not wrong, wrong
    assert outcomes["+0"] == "MemoryError"
    assert outcomes["+1024"] == "full"


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
def test_an_async_stream_without_memory_for_its_threads_raises_memory_error():
    # Under these limits the stream's threads cannot map their stacks: that is memory running
    # out, not a failure of another kind.
    reference = run_child("cold", "extract_pages_async", ["0"], "-")["0"]
    limits = ["+0", "+16", "+24", "+4096"]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(run_child, "cold", "extract_pages_async", [limit], reference)
                for limit in limits]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    assert outcomes == {"+0": "MemoryError", "+16": "MemoryError", "+24": "MemoryError",
                        "+4096": "full"}


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
def test_a_stream_that_cannot_be_inflated_for_lack_of_memory_is_not_cut_short(tmp_path):
    # 64 MiB of content (a few hundred KB deflated) ending in the page's only text: a decoder
    # that kept what it had inflated when memory ran out would give the page without its text.
    sys.path.insert(0, str(FIXTURES / "document"))
    from make_pdf import build_pdf
    body = b" " * (64 << 20) + b"\nBT /F1 12 Tf 50 50 Td (END) Tj ET"
    deflated = zlib.compress(body, 1)
    pdf = tmp_path / "inflates-to-64-mib.pdf"
    pdf.write_bytes(build_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >> >>",
        4: b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(deflated) + deflated
           + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }))
    reference = run_child("cold", "extract_text", ["0"], "-", pdf=pdf)["0"]
    limits = ["+150", "+300", "+4096"]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        runs = [pool.submit(run_child, "cold", "extract_text", [limit], reference, pdf=pdf)
                for limit in limits]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    # Inflating alone needs more than 150 MiB; how much more the call needs depends on its threads.
    assert outcomes["+150"] == "MemoryError"
    assert outcomes["+300"] in ("MemoryError", "full")
    assert outcomes["+4096"] == "full"


def sequence_outcomes(walks, points):
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    names = sorted(n for n, c in sequence_cases().items() if isinstance(c, WalkCase) == walks)
    # Under Python's allocator the async stream's walk meets asyncio's own lost wake-ups (it drops
    # a callback it cannot allocate, and the await waits for ever): that walk is held across one
    # failure by test_async_out_of_memory.py, which allows for them, and by the C allocator's
    # matrix (test_out_of_memory_c.py).
    names = [n for n in names if not n.startswith("extract_pages_async")]
    return run_matrix(names, points, timeout=120)


@FORKS_FROM_THREADS
def test_every_iterator_hands_out_the_unfailed_sequence_across_a_failure():
    # After next() raised MemoryError the next call hands out the item that failed, then the
    # rest in order: the table stream moved on to the following page, its tables lost. An error
    # is handed out in its place too, its kind and position compared: the PDF parser passed
    # over one whose exception could not be made and handed out the object after it. Where
    # CPython turns an error into MemoryError on its way into the caller's frame, the error is
    # the MemoryError's context (_oom_cases.hand_out_all).
    results = sequence_outcomes(False, SEQUENCE_POINTS)
    wrong = {name: {n: o for n, o in outcomes.items() if o not in ALLOWED}
             for name, outcomes in results.items()}
    assert not {name: o for name, o in wrong.items() if o}, wrong
    # The walks that make their items met failures: the comparison is of walks that crossed one.
    met = {name: list(outcomes.values()).count("MemoryError")
           for name, outcomes in results.items() if name not in HANDING_OUT_MADE_OBJECTS}
    assert min(met.values()) >= 3, met


# The parsers over whole files, where errors stand among the items: at every one of the first 60
# points (the first items and the first errors of each walk).
PARSER_WALKS = ["PDFParser.nextobject (sample.pdf)", "PDFParser.nextobject (every-kind.pdf)",
                "PDFParser.nextobject", "PSStackParser.nextobject (sample.pdf)",
                "PSBaseParser.nexttoken (sample.pdf)"]


@FORKS_FROM_THREADS
def test_the_parsers_hand_out_the_unfailed_walk_after_a_failure_at_every_point_of_60():
    # A parser keeps what it took (its error included) until that object exists, so the walk
    # is the unfailed one. "exception lost by CPython": the parser raised its error, and
    # CPython's record of the walk's frame in its traceback (PyTraceBack_Here, after the call
    # had returned) failed, giving MemoryError with the error as its context.
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    results = run_matrix(PARSER_WALKS, list(range(60)), timeout=120)
    wrong = {name: {n: o for n, o in outcomes.items() if o not in ALLOWED}
             for name, outcomes in results.items()}
    assert not {name: o for name, o in wrong.items() if o}, wrong
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") >= 20, (name, outcomes)


@FORKS_FROM_THREADS
def test_every_layout_value_of_a_page_reads_in_full_or_raises_memory_error():
    # Floats, ints, strings, tuples and optional values of every layout object: pybind11 gave
    # "TypeError: Unable to convert function return value" where a float could not be made.
    results = sequence_outcomes(True, WALK_POINTS)
    for name, outcomes in results.items():
        wrong = {n: o for n, o in outcomes.items() if o not in ("full", "MemoryError")}
        assert not wrong, (name, wrong)
        assert list(outcomes.values()).count("MemoryError") > 0.8 * len(outcomes)


FIRST_AWAIT = "AsyncPageStream.__anext__ (first of the process)"


@FORKS_FROM_THREADS
def test_the_first_await_of_a_process_at_every_point_never_ends_it():
    # The first await made the page future's class by compiling its source, some 9,000
    # allocations of CPython's compiler, which does not check them all: one failed allocation
    # there ended the process (SIGSEGV). Its code is compiled at import now, so the first await
    # is over within a few hundred allocations, every one of which is checked. Hangs and a lost
    # first page are asyncio's own: it drops a task's step or a callback it could not run.
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    points = list(range(320))
    outcomes = run_matrix([FIRST_AWAIT], ",".join(map(str, points)), timeout=3,
                          shares=JOBS)[FIRST_AWAIT]
    assert sorted(outcomes) == points
    ended = {n: o for n, o in outcomes.items() if o.startswith(("signal", "exit"))}
    assert not ended, ended
    assert "MemoryError" in outcomes.values()
    assert all(outcomes[n] == "full" for n in points[-60:]), outcomes
