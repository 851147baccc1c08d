"""One failed C allocation (malloc, calloc, realloc, the aligned forms, and through malloc every
`operator new`) ends a call in MemoryError or in its full result, as one failed Python
allocation does (test_out_of_memory.py): never a signal, an abort or another error; a value read
again afterwards is whole, and a parser or iterator walked on hands out exactly the unfailed
walk. The allocator that fails (tests/support/fail_alloc.c) is preloaded into the matrix's
processes, and counts the allocations of each call, so constructors and page values run at
every point and the longer walks at points spread over them."""
import pytest

from _failalloc import missing_reason
from _oom_cases import all_cases
from test_out_of_memory import ALLOWED, FORKS_FROM_THREADS, run_matrix

ALLOCATOR = "c"
# The C allocator meets the module only when it runs: under the sanitizers, whose runtime
# replaces malloc, it cannot be preloaded.
NEEDS_ALLOCATOR = pytest.mark.skipif(missing_reason(ALLOCATOR) is not None,
                                     reason=missing_reason(ALLOCATOR) or "")


def c_matrix(names, points, jobs=2, timeout=120, shares=1):
    # Few children: most calls here are short, and each child starts by making every case.
    return run_matrix(names, points, timeout=timeout, jobs=jobs, allocator=ALLOCATOR,
                      shares=shares)


def wrong_outcomes(results, allowed=ALLOWED):
    wrong = {name: {n: o for n, o in outcomes.items() if o not in allowed}
             for name, outcomes in results.items()}
    return {name: o for name, o in wrong.items() if o}


def constructors():
    """Every constructor case, by position only: its keyword form binds the same arguments."""
    return sorted(n for n in all_cases()[0] if n.endswith("()"))


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_every_constructor_at_every_point_gives_memory_error_or_an_instance():
    # The instance was given its value before pybind11 registered it, which allocates: when that
    # failed the value was freed while unwinding and again with the instance ("double free
    # detected", SIGABRT).
    results = c_matrix(constructors(), "every")
    assert not wrong_outcomes(results)
    met = {name for name, o in results.items() if "MemoryError" in o.values()}
    assert {"PDFDocument()", "LAParams()", "PSLiteral()", "PDFStream()", "LTRect()",
            "TextConverter()"} <= met


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_page_values_and_a_content_stream_at_every_point():
    # The value converter ended the process (SIGSEGV) just after a failed operator new.
    # A thread's first object stream kept pieces of its output in a thread-local vector, whose
    # destructor's record the C library allocates on first use, ending the process when it
    # cannot ("failed to register TLS destructor", SIGABRT).
    names = ["PDFPage.attrs", "PDFPage.attrs (sample.pdf)",
             "PDFDocument.getobj (content stream)", "PDFDocument.getobj (object stream)"]
    results = c_matrix(names, "every")
    assert not wrong_outcomes(results)
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") > len(outcomes) // 2, name


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_parsers_walked_across_a_failure_hand_out_the_unfailed_walk():
    # A token lost inside the value being assembled: later values read wrong as success (a
    # dictionary's keys and values shifted by one, an array missing an entry).
    names = ["PSBaseParser.nexttoken (sample.pdf)", "PSStackParser.nextobject (sample.pdf)",
             "PDFParser.nextobject (sample.pdf)", "PSStackParser.nextobject"]
    results = c_matrix(names, "spread:40")
    assert not wrong_outcomes(results)
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") >= 10, (name, outcomes)


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_each_road_at_points_spread_over_it():
    names = ["extract_text", "extract_pages", "process_pages",
             "extract_tables_from_document", "PDFDocument.get_page"]
    results = c_matrix(names, "spread:16")
    assert not wrong_outcomes(results)
    met = {name for name, o in results.items() if "MemoryError" in o.values()}
    assert met == set(names)


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_every_layout_value_of_two_pages_reads_in_full_or_raises_memory_error():
    # The first character read made the default style of characters that have none, in a
    # function that cannot throw: its failed allocation ended the process (std::terminate).
    names = ["every layout value (first pages of sample.pdf, every-kind.pdf)", "LTChar.fontname",
             "LTChar.graphicstate"]
    results = c_matrix(names, "spread:30")
    assert not wrong_outcomes(results, ("full", "MemoryError"))
    walk = results[names[0]]
    assert list(walk.values()).count("MemoryError") > len(walk) // 2


# The streams, made by the walk's first step: a failure anywhere in it, also in a worker.
STREAMS = ["extract_tables_stream_from_document (3 ruled pages, started in the walk)",
           "extract_pages_async (sample.pdf, started in the walk)",
           "extract_pages_async_from_document (sample.pdf, started in the walk)"]


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_the_streams_walked_across_a_failure_hand_out_every_page():
    # After one MemoryError from their workers the streams ended as if finished: next() raised
    # StopIteration with 0-2 of the pages given. Now the page that failed comes again, then the
    # rest.
    results = c_matrix(STREAMS, "spread:24", timeout=60)
    assert not wrong_outcomes(results)
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") >= 8, (name, outcomes)


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_a_page_whose_python_object_could_not_be_made_comes_next_whole():
    # The workers lay the five pages out early in the walk; each await then makes its page's
    # Python object, in the walk's last few hundred allocations. The page was moved into its
    # holder before the holder was allocated: when that failed, the next await handed out the
    # page's id and box with none of its objects, as success. Every handed-out page is compared
    # with the unfailed walk's, every value of every object in it.
    walk = STREAMS[2]
    results = c_matrix([walk], "last:400", jobs=6, timeout=60, shares=6)
    assert not wrong_outcomes(results)
    assert list(results[walk].values()).count("MemoryError") >= 100, results


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_a_workers_first_allocations_fail_as_memory_error():
    # The C++ runtime's per-thread block was allocated at a thread's first use of it, where a
    # failure ends the process ("cannot allocate memory for thread-local data: ABORT", exit 127):
    # every time at point 0 of the threads the streams start. Now it is made with the thread.
    results = run_matrix(STREAMS, list(range(12)), timeout=60, jobs=2,
                         allocator="c-other-threads")
    assert not wrong_outcomes(results)
    for name, outcomes in results.items():
        assert "MemoryError" in outcomes.values(), (name, outcomes)


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_layout_child_iterators_walked_across_a_failure_hand_out_the_unfailed_walk():
    # The child's value was made after the iterator had moved past it, under its borrow: a
    # failure there skipped the child, or left the iterator borrowed for good ("Already
    # borrowed" from every later call).
    names = ["iter(LTPage)", "iter(LTFigure)", "iter(LTTextBoxHorizontal)",
             "iter(LTTextLineHorizontal)", "iter(LTTextLineVertical)"]
    results = c_matrix(names, "spread:16")
    assert not wrong_outcomes(results)
    for name, outcomes in results.items():
        # A text box's walk makes only a few allocations; a page's and a figure's many.
        failed = list(outcomes.values()).count("MemoryError")
        assert failed >= (len(outcomes) // 2 if name in names[:2] else 1), (name, outcomes)


@FORKS_FROM_THREADS
@NEEDS_ALLOCATOR
def test_a_workers_first_allocations_at_every_point():
    # A worker's first inflated stream made the thread's inflater, a thread-local with a
    # destructor, whose record the C library allocates on first use and ends the process when it
    # cannot ("failed to register TLS destructor", SIGABRT).
    results = run_matrix(["extract_pages"], list(range(64)), timeout=60, jobs=4,
                         allocator="c-other-threads")
    assert not wrong_outcomes(results)
    assert "MemoryError" in results["extract_pages"].values()


# Where the module makes a callable while it runs: pybind11's function objects copied their name
# with an unchecked strdup and compared it with strcmp, so one failed copy ended the process
# (SIGSEGV): at each await of the async stream, on the async runtime's thread at each
# completion, and where pybind11 lists the classes of ours a Python subclass derives from, at
# its first instance.
SUBCLASSES = ["LAParams() subclass", "PDFDocument() subclass", "PSLiteral() subclass",
              "PDFParser() subclass"]
ONE_AWAIT = "AsyncPageStream.__anext__ (warm stream of sample.pdf)"
RUNTIME_WALK = "extract_pages_async (sample.pdf, started in the walk, runtime running)"


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_a_subclass_first_instance_at_every_point_gives_memory_error_or_an_instance():
    # After a MemoryError the next instance is made in full: a record of the subclass left empty
    # by the failure read as a class deriving from none of ours (TypeError, "no
    # pybind11-registered base types").
    results = run_matrix(SUBCLASSES, "every", timeout=60, jobs=4, allocator="c-this-thread")
    assert not wrong_outcomes(results, ("full", "MemoryError"))
    for name, outcomes in results.items():
        assert "MemoryError" in outcomes.values(), (name, outcomes)


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
@pytest.mark.parametrize("allocator", ["c-this-thread", "c-runtime-thread"])
def test_one_await_at_every_point_of_the_calling_and_the_runtime_thread(allocator):
    # The calling thread's failures are MemoryError, after which the next await hands out the
    # same page in full; the runtime's thread tries its completion again, so the page comes.
    results = run_matrix([ONE_AWAIT], "every", timeout=30, jobs=4, allocator=allocator)
    outcomes = results[ONE_AWAIT]
    assert not wrong_outcomes(results, ("full", "MemoryError")), outcomes
    if allocator == "c-this-thread":
        # The await's own allocations come first, and each fails as MemoryError. The points are
        # those of a run without the failure, which makes more where its page was not there yet
        # (on a busy machine: 18 points, not 14); past the await's own they give the page in full.
        failed = sorted(n for n, o in outcomes.items() if o == "MemoryError")
        assert failed == list(range(len(failed))), outcomes
        assert len(failed) > len(outcomes) // 3, outcomes
    else:
        # Every allocation the completion makes on that thread, and the first past them.
        assert len(outcomes) >= 2, outcomes


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_the_async_stream_walked_with_a_failure_on_the_runtime_thread_hands_out_every_page():
    results = run_matrix([RUNTIME_WALK], "every", timeout=30, jobs=4,
                         allocator="c-runtime-thread")
    outcomes = results[RUNTIME_WALK]
    assert not wrong_outcomes(results, ("full", "MemoryError")), outcomes
    assert len(outcomes) >= 10, outcomes


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
def test_character_maps_by_name_at_every_point():
    # The map's data was parsed into the JSON library's values, whose destructor allocates: a
    # failure while one was let go ended the process (std::terminate), as did one in the clean-up
    # of a joined path (SIGABRT, SIGSEGV or SIGBUS). One failed allocation while the name was
    # resolved read as KeyError "CMap not found".
    names = ["CMapDB.get_cmap (Roman)", "CMapDB.get_cmap (Roman, read before)",
             "CMapDB.get_cmap (no such map)"]
    results = c_matrix(names, "every", jobs=4)
    assert not wrong_outcomes(results, ("full", "MemoryError"))
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") > len(outcomes) // 2, (name, outcomes)
    # The larger maps, a character collection's map among them, at points spread over them.
    names = ["CMapDB.get_cmap", "CMapDB.get_unicode_map"]
    results = c_matrix(names, "spread:60", jobs=4, shares=2)
    assert not wrong_outcomes(results, ("full", "MemoryError"))
    for name, outcomes in results.items():
        assert list(outcomes.values()).count("MemoryError") > len(outcomes) // 2, (name, outcomes)


LET_GO = "AsyncPageStream let go (pages waiting)"


@NEEDS_ALLOCATOR
@FORKS_FROM_THREADS
@pytest.mark.parametrize("allocator", ["c-this-thread", "c"])
def test_an_async_stream_let_go_at_every_point_ends_nothing(allocator):
    # Closing the receiving side made an empty container as the stream object was destroyed,
    # which allocates: a failure there left the destructor and ended the process
    # (std::terminate, SIGABRT).
    results = run_matrix([LET_GO], "every", timeout=30, jobs=2, allocator=allocator)
    outcomes = results[LET_GO]
    assert set(outcomes.values()) == {"full"}, outcomes
