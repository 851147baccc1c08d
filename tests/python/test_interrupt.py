"""Ctrl-C during a long call: a child process makes the call on one core, gets SIGINT in the
middle of one of the call's phases (reckoned in the child's CPU time, which a loaded machine does
not shift), and must raise KeyboardInterrupt there, with no thread left behind and nothing kept
half made. Where a test bounds how soon the call raises, the signal comes from a timer on the
child's own CPU clock (_cpu_signal.py), so that the bound holds from the signal's delivery: a
parent starved by a loaded machine sent it late, and the lateness read as the library's. Where
only the outcome counts, the parent sends it. The latency itself is measured by
bench/interrupt_bench.py."""
import os
import signal
import subprocess
import sys
import time

import pytest

from _long_pdf import empty_pages_pdf, images_page_pdf, long_pdf

HERE = os.path.dirname(os.path.abspath(__file__))

CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
from _stream_pdfs import wait_for_threads
call = {call!r}
data = long_pdf({pages}, ruled=(call == "tables"))
threads = lambda: len(os.listdir("/proc/self/task"))
before = threads()
if call == "tables":
    doc = _quarnel.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * {pages}
    run = lambda: _quarnel.extract_tables_from_document(doc, geoms)
else:
    run = lambda: _quarnel.extract_text(data)
print("ready", time.process_time(), flush=True)
start = time.monotonic()
try:
    run()
    print("finished", time.monotonic() - start, flush=True)
except KeyboardInterrupt:
    elapsed = time.monotonic() - start
    # The thread that frees what the call had made ends once it is done.
    print("interrupted", elapsed, wait_for_threads(before, deadline=10) - before, flush=True)
"""

PAGES = 6000  # long enough to take well over a second on one core of a fast machine
HANG_GUARD = 120  # seconds; only so that a hang fails instead of blocking the run


def start_child(call):
    """The child, and its CPU time when it was about to make the call."""
    code = CHILD.format(here=HERE, pages=PAGES, call=call)
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    ready = proc.stdout.readline().split()
    assert ready[:1] == ["ready"], ready
    return proc, float(ready[1])


def finish(proc):
    out, _ = proc.communicate(timeout=HANG_GUARD)
    assert proc.returncode == 0, out
    return out.split()


@pytest.mark.parametrize("call", ["text", "tables"])
def test_sigint_interrupts_a_long_call(call):
    """The signal once the child has spent 0.3 s of CPU time in the call (6,000 pages take
    seconds of it): the call raises instead of returning, and leaves no thread behind."""
    proc, ready_cpu = start_child(call)
    send_at_cpu(proc, ready_cpu + 0.3)
    got = finish(proc)
    assert got[0] == "interrupted", got
    leftover_threads = int(got[2])
    assert leftover_threads == 0


# The page calls: the child reports when the call raised, and how many threads it still had
# once its stream's threads (which finish the page they are on) were gone.
PAGE_CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _long_pdf import long_pdf
from _stream_pdfs import native_threads, wait_for_threads
data = long_pdf({pages})
work = sys.argv[2]
path = os.path.join(work, "long.pdf")
with open(path, "wb") as f:
    f.write(data)
doc = _quarnel.PDFDocument(data)
run = {{
    "extract_pages": lambda: _quarnel.extract_pages(data),
    "extract_pages_from_path": lambda: _quarnel.extract_pages_from_path(path),
    "process_pages": lambda: _quarnel.process_pages(doc),
    "extract_pages_with_images": lambda: _quarnel.extract_pages_with_images(data, work),
    "extract_pages_with_images_from_path":
        lambda: _quarnel.extract_pages_with_images_from_path(path, work),
}}[sys.argv[1]]
_quarnel.extract_pages(long_pdf(4))  # the helper threads a call leaves idle are started
before = native_threads()
print("ready", time.process_time(), flush=True)
start = time.monotonic()
try:
    pages = run()
    print("finished", time.monotonic() - start, len(pages), flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start, flush=True)
    print("threads", wait_for_threads(before, deadline=10) - before, flush=True)
"""

PAGE_CALLS = ["extract_pages", "extract_pages_from_path", "process_pages",
              "extract_pages_with_images", "extract_pages_with_images_from_path"]


@pytest.mark.parametrize("call", PAGE_CALLS)
def test_sigint_interrupts_a_page_call(call, tmp_path):
    code = PAGE_CHILD.format(here=HERE, pages=PAGES)
    proc = subprocess.Popen([sys.executable, "-c", code, call, str(tmp_path)], stdout=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        ready = proc.stdout.readline().split()
        assert ready[:1] == ["ready"], ready
        send_at_cpu(proc, float(ready[1]) + 0.3)
        got = proc.stdout.readline().split()
        # Read from the same buffered file as the lines above (communicate would skip what
        # that file has already read ahead).
        proc.wait(timeout=HANG_GUARD)
        out = proc.stdout.read()
    finally:
        proc.kill()
    assert proc.returncode == 0, out
    # Raised, not the pages made so far returned as the whole document.
    assert got[0] == "interrupted", got
    word, leftover = out.split()
    assert word == "threads" and int(leftover) <= 0, out


# The end of every child below: the report of what became of the call, always written. The one
# signal the child gets may come after the outcome (a call that ended first): once caught here it
# is named in the report, and signals are ignored from then on.
REPORT = r"""
while True:
    try:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGALRM, signal.SIG_IGN)
        break
    except KeyboardInterrupt:
        report.append("and-a-late-interrupt")
print(*report, flush=True)
os._exit(0)
"""

# SIGINT raises KeyboardInterrupt, noting whether it came while in_call[0] was set (around the
# call under test); interrupted(e) is the start of the report: KeyboardInterrupt alone or after
# which exception, and whether its handler ran inside the call.
IN_CALL = r"""
in_call = [False]
handled_in_call = []
def on_signal(signum, frame):
    handled_in_call.append(in_call[0])
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, on_signal)
def interrupted(e):
    return ["interrupted" if e.__context__ is None else "after-" + type(e.__context__).__name__,
            "in-call" if handled_in_call == [True] else "outside"]
"""


# Ctrl-C in each phase of each long call. A child process opens a document written once for the
# module (200,000 empty pages, whose long part is the page tree, and whose calls make as many
# Python objects), makes the call, and gets the signal inside the phase under test; it always
# reports what became of the call: KeyboardInterrupt alone (not after another exception), raised
# inside the call, or anything else. How long that took is for bench/interrupt_bench.py.
PHASE_CHILD = r"""
import os, signal, sys, time
sys.path.insert(0, {here!r})
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
from _cpu_signal import SigintAtCpu
from _interrupt_calls import calls
call, path, work, when = sys.argv[1:5]
with open(path, "rb") as f:
    data = f.read()
opening = time.process_time()
doc = _quarnel.PDFDocument(data)
open_cpu = time.process_time() - opening
run = calls(_quarnel, data, path, work, doc)[call]
""" + IN_CALL + r"""
# "objects": the signal comes from the child itself, at the first garbage collection of the
# call: while the call makes its Python objects (the only part of it that makes objects the
# collector tracks), some hundreds of them made and many more to come. SIGALRM raises
# KeyboardInterrupt here, as SIGINT does. An exception raised in the collector's callback would
# be lost: the callback takes itself out of the collector's list before it sets the alarm (so
# that no later collection runs it), and an alarm that finds it still running comes again 0.1 ms
# later.
armed = []
if when == "objects":
    import gc
    inside = [False]
    def on_alarm(signum, frame):
        if inside[0]:
            signal.setitimer(signal.ITIMER_REAL, 0.0001)
            return
        on_signal(signum, frame)
    signal.signal(signal.SIGALRM, on_alarm)
    def arm(phase, info):
        inside[0] = True
        if phase == "stop" and in_call[0]:
            gc.callbacks.remove(arm)
            armed.append(True)
            signal.setitimer(signal.ITIMER_REAL, 0.0001)
        inside[0] = False  # no call after this: no handler runs here
    gc.callbacks.append(arm)
def make_the_call():
    in_call[0] = True
    try:
        run()
    finally:
        in_call[0] = False
report = ["nothing"]
try:
    try:
        # SIGINT comes once the child has spent this much CPU time more: as long as opening the
        # document took twice (which the calls that open it themselves are past), or half the
        # time of the whole call.
        if when == "halfway":
            # Timed warm, as the signalled call runs: a first run fills the document's caches
            # and can take twice as long as the next, whose end the signal would then miss.
            run()
            measuring = time.process_time()
            run()
            wait_cpu = (time.process_time() - measuring) / 2
        else:
            wait_cpu = 2 * open_cpu + 0.02
        print("ready", flush=True)
        started = time.process_time()
        if when != "objects":
            SigintAtCpu(started + wait_cpu)
        make_the_call()
        report = ["finished", "alarm-set" if armed else "no-alarm"]
    except KeyboardInterrupt as e:
        cpu = time.process_time() - started
        # The call's CPU time, then that from the signal's delivery to the raise.
        report = interrupted(e) + [str(cpu), str(cpu - wait_cpu)]
        if call == "get_page":
            # The index whose build was stopped was not kept half made: the last page is there.
            doc.get_page(doc.page_count() - 1)
        if call == "get_pages":
            # A page the stopped call made is whole or gone: one that the collector still finds
            # (as memory profilers and debuggers find them) reads in full.
            import gc
            for page in [o for o in gc.get_objects() if type(o) is _quarnel.PDFPage]:
                page.attrs, page.annots, page.resources
        if when != "objects":
            # The whole walk of the tree, for comparison: a new document's page index.
            walking = time.process_time()
            _quarnel.PDFDocument(data).get_page(0)
            report.append(str(time.process_time() - walking))
    except Exception as e:
        report = ["error", type(e).__name__]
except KeyboardInterrupt:
    report.append("and-a-late-interrupt")
""" + REPORT


def process_cpu(pid):
    """CPU time of process `pid` so far, all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def send_at_cpu(proc, cpu):
    """SIGINT once the child has spent `cpu` seconds of CPU time (not wall time: a loaded
    machine slows the child, not the point of its work the signal lands at)."""
    while proc.poll() is None:
        if process_cpu(proc.pid) >= cpu:
            proc.send_signal(signal.SIGINT)
            return
        time.sleep(0.002)


def signal_child(call, path, work, when):
    """What the child reported: SIGINT inside the call once opening is over (`when` "sent") or
    halfway through it ("halfway"), or the child's own alarm while it makes Python objects
    ("objects"); each from the child's own clock."""
    code = PHASE_CHILD.format(here=HERE)
    return run_child(code, [call, path, str(work), when], "ready", send=False)


def run_child(code, args, ready_word, send=True):
    """The line the child reports after its first line (`ready_word`, and with `send` the CPU
    time at which the parent sends SIGINT; without, the child signals itself)."""
    proc = subprocess.Popen([sys.executable, "-c", code, *args],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        ready = proc.stdout.readline().split()
        assert ready[:1] == [ready_word], ready
        if send:
            send_at_cpu(proc, float(ready[1]))
        got = proc.stdout.readline().split()
        proc.wait(timeout=HANG_GUARD)
    finally:
        proc.kill()
    assert proc.returncode == 0, got
    return got


def assert_interrupted_in_the_call(got, call):
    # KeyboardInterrupt alone, its handler run inside the call, and nothing after it.
    assert got[:2] == ["interrupted", "in-call"], (call, got)
    assert "and-a-late-interrupt" not in got, (call, got)


PAGE_TREE_CALLS = [
    "extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
    "extract_pages_with_images", "extract_pages_with_images_from_path", "process_pages",
    "extract_tables_from_document", "extract_tables_stream_from_document", "get_pages",
    "get_page", "page_mediaboxes", "get_page_labels",
]


@pytest.fixture(scope="module")
def empty_book(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "empty.pdf"
    path.write_bytes(empty_pages_pdf(200_000))
    return str(path)


@pytest.mark.parametrize("call", PAGE_TREE_CALLS)
def test_sigint_while_the_page_tree_is_walked(call, empty_book, tmp_path):
    """200,000 empty pages: the walk of the tree (and the index built from it) is the long part
    of every call. The signal comes once opening is over, and the call raises before it has
    spent the CPU time of the whole walk: in the walk. From the signal's delivery to the raise
    it spends under a third of the walk (measured: 1-30 ms of a walk of 200 ms, the signal
    looked for every 20 ms; a walk that looked for it only at its end would spend the rest of
    the walk, some 150 ms)."""
    got = signal_child(call, empty_book, tmp_path, "sent")
    assert_interrupted_in_the_call(got, call)
    call_cpu, latency_cpu, walk_cpu = float(got[2]), float(got[3]), float(got[4])
    assert call_cpu < walk_cpu, (call, got)
    assert latency_cpu < walk_cpu / 3, (call, got)


def test_pages_found_after_an_interrupted_page_list_read_whole(empty_book, tmp_path):
    """get_pages stopped halfway, some 100,000 pages made: the child looks for them with the
    garbage collector and reads each one it finds."""
    got = signal_child("get_pages", empty_book, tmp_path, "halfway")
    assert_interrupted_in_the_call(got, "get_pages")


OBJECT_CALLS = PAGE_CALLS + ["extract_tables_from_document", "get_pages", "page_mediaboxes"]


@pytest.mark.parametrize("call", OBJECT_CALLS)
def test_sigint_while_python_objects_are_made(call, empty_book, tmp_path):
    """Each call makes a Python object or more per page, 200,000 of them: the signal comes
    while the first hundreds are made, and the call raises then."""
    got = signal_child(call, empty_book, tmp_path, "objects")
    assert got[0] != "finished", (f"{call} made its Python objects without a garbage collection", got)
    assert_interrupted_in_the_call(got, call)


# Ctrl-C on the main thread while it waits for a page index that a worker thread builds: the wait
# looks for the signal as the walk does. The worker's build of a tree of a million pages takes
# seconds of CPU time; the main thread asks once the worker is inside it, and the signal comes
# soon after. The main thread's call must raise KeyboardInterrupt alone while the worker is still
# building: reckoned in the worker's CPU time, under half of its whole build (a wait that sees no
# signal raises only once the build is over). The worker's build goes on to its end. How soon
# the call raises is for bench/interrupt_bench.py.
WAIT_CHILD = r"""
import os, signal, sys, threading, time
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
sys.path.insert(0, {here!r})
import _quarnel
from _cpu_signal import SigintAtCpu
with open(sys.argv[1], "rb") as f:
    doc = _quarnel.PDFDocument(f.read())
tid, built_cpu = [], []
def worker():
    tid.append(threading.get_native_id())
    doc.get_page(0)
    built_cpu.append(time.thread_time())
builder = threading.Thread(target=worker, daemon=True)
builder.start()
def thread_cpu(t):
    with open(f"/proc/self/task/{{t}}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
while not tid or thread_cpu(tid[0]) < 0.05:  # the worker is inside its build
    time.sleep(0.001)
""" + IN_CALL + r"""
report = ["nothing"]
try:
    try:
        print("waiting", flush=True)
        SigintAtCpu(time.process_time() + 0.1)
        in_call[0] = True
        try:
            doc.page_mediaboxes()
        finally:
            in_call[0] = False
        report = ["finished"]
    except KeyboardInterrupt as e:
        at_interrupt = thread_cpu(tid[0])
        builder.join(timeout=100)
        # The worker's CPU time when the interrupt was raised, and when its build was over.
        report = interrupted(e) + [str(at_interrupt), *map(str, built_cpu)]
    except Exception as e:
        report = ["error", type(e).__name__]
except KeyboardInterrupt:
    report.append("and-a-late-interrupt")
""" + REPORT


@pytest.fixture(scope="module")
def million_pages(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "million.pdf"
    path.write_bytes(empty_pages_pdf(1_000_000))
    return str(path)


def test_sigint_while_waiting_for_another_threads_page_index(million_pages):
    got = run_child(WAIT_CHILD.format(here=HERE), [million_pages], "waiting", send=False)
    assert_interrupted_in_the_call(got, "page_mediaboxes")
    assert len(got) == 4, got
    # Raised while the worker was still building, far from the end of its build.
    assert float(got[2]) < float(got[3]) / 2, got


# Ctrl-C inside one page: the whole document is one page that draws an image 20,000 times, each
# written out as a file by extract_pages_with_images. The signal comes early in the call, reckoned
# in the child's CPU time; the call must raise KeyboardInterrupt alone, inside the call, before the
# page is over: fewer files written than the page draws (a call that looks for the signal only
# between pages raises after the last).
IMAGE_PAGE_DRAWS = 20_000
IMAGE_PAGE_CHILD = r"""
import os, signal, sys, time
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
sys.path.insert(0, {here!r})
import _quarnel
from _cpu_signal import SigintAtCpu
path, out = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read()
""" + IN_CALL + r"""
report = ["nothing"]
try:
    try:
        print("ready", flush=True)
        SigintAtCpu(time.process_time() + 0.05)
        in_call[0] = True
        try:
            _quarnel.extract_pages_with_images(data, out)
        finally:
            in_call[0] = False
        report = ["finished", str(len(os.listdir(out)))]
    except KeyboardInterrupt as e:
        report = interrupted(e) + [str(len(os.listdir(out)))]
    except Exception as e:
        report = ["error", type(e).__name__]
except KeyboardInterrupt:
    report.append("and-a-late-interrupt")
""" + REPORT


@pytest.fixture(scope="module")
def image_page(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "images.pdf"
    path.write_bytes(images_page_pdf(IMAGE_PAGE_DRAWS))
    return str(path)


def test_sigint_between_the_images_of_one_page(image_page, tmp_path):
    got = run_child(IMAGE_PAGE_CHILD.format(here=HERE), [image_page, str(tmp_path)], "ready",
                    send=False)
    assert_interrupted_in_the_call(got, "extract_pages_with_images")
    assert int(got[2]) < IMAGE_PAGE_DRAWS, got


# Ctrl-C inside process_page: one page of 10,000,000 `q Q` pairs in its own content (seconds of
# CPU time, measured first). The signal comes early in the call, reckoned in the child's CPU
# time; the call must raise KeyboardInterrupt alone, inside the call, before half of the page's
# CPU time is spent (a call that looks for signals only once the page is done raises after it).
PROCESS_PAGE_CHILD = r"""
import os, signal, sys, time
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
sys.path.insert(0, {here!r})
import _quarnel
from _long_pdf import busy_page_pdf
from _cpu_signal import SigintAtCpu
doc = _quarnel.PDFDocument(busy_page_pdf(10_000_000))
page = doc.get_page(0)
""" + IN_CALL + r"""
measuring = time.process_time()
_quarnel.process_page(doc, page)
whole = time.process_time() - measuring
report = ["nothing"]
try:
    try:
        print("ready", flush=True)
        started = time.process_time()
        SigintAtCpu(started + min(0.3, whole / 4))
        in_call[0] = True
        try:
            _quarnel.process_page(doc, page)
        finally:
            in_call[0] = False
        report = ["finished", str(time.process_time() - started)]
    except KeyboardInterrupt as e:
        report = interrupted(e) + [str(time.process_time() - started), str(whole)]
    except Exception as e:
        report = ["error", type(e).__name__]
except KeyboardInterrupt:
    report.append("and-a-late-interrupt")
""" + REPORT


def test_sigint_inside_process_page():
    got = run_child(PROCESS_PAGE_CHILD.format(here=HERE), [], "ready", send=False)
    assert_interrupted_in_the_call(got, "process_page")
    # Raised within the page, long before its end (the CPU time of the call against the
    # page's whole).
    assert float(got[2]) < float(got[3]) / 2, got


# Ctrl-C while a damaged file opens: a PDF header and then nothing but zeros, so that opening
# finds no cross-reference data and searches the whole file for objects, for seconds. The child
# reads the file before the call, so the search is all the call does. The outcome is
# KeyboardInterrupt alone: not the open's ValueError with the interrupt after it.
DAMAGED_CHILD = r"""
import os, signal, sys, time
os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
import _quarnel
how, path = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    data = f.read()
run = {{
    "PDFDocument": lambda: _quarnel.PDFDocument(data),
    "extract_text": lambda: _quarnel.extract_text(data),
}}[how]
signal.signal(signal.SIGINT, signal.default_int_handler)
report = ["nothing"]
try:
    try:
        print("ready", time.process_time() + 0.1, flush=True)
        run()
        report = ["finished"]
    except KeyboardInterrupt as e:
        report = ["interrupted" if e.__context__ is None else "after-" + type(e.__context__).__name__]
    except ValueError as e:
        report = ["ValueError"]
except KeyboardInterrupt:
    report.append("and-a-late-interrupt")
""" + REPORT

DAMAGED_MIB = 256


@pytest.fixture(scope="module")
def zeros_file(tmp_path_factory):
    """Sparse: made at once, and taking no room on disk."""
    path = tmp_path_factory.mktemp("interrupt") / "zeros.pdf"
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        f.truncate(DAMAGED_MIB << 20)
    return str(path)


@pytest.mark.parametrize("how", ["PDFDocument", "extract_text"])
def test_sigint_while_a_damaged_file_is_searched_for_objects(how, zeros_file):
    got = run_child(DAMAGED_CHILD.format(), [how, zeros_file], "ready")
    assert got == ["interrupted"], got
