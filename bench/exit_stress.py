"""The process's end under load, counted: every child of the exit tests
(tests/python/test_process_exit.py: a daemon thread inside a call, two daemon threads making
values past the exit's wait, a daemon thread making Python values of a corpus file, a
single-threaded program ending right after a stream road), the
children of tests/python/test_unwinding.py (a thread ended inside a library call), and six daemon
threads in long calls past a 20 ms exit wait, the exit coming 0.05-1.5 s in. Each road runs
RUNS times; every ending other than status 0 with nothing on standard error is counted by what
it was (a signal, an exit status, a hang, output).

    .venv/bin/python bench/exit_stress.py [--runs 500] [--jobs 3] [--python OTHER/.venv/bin/python]
                                          [--only SUBSTRING]

--python runs the children under another build's interpreter (an old build beside the new).
Not a test: at 500 runs a road it takes hours; run it nice'd, in the background.
"""
import argparse
import collections
import concurrent.futures
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
sys.path.insert(0, str(TESTS))
import test_process_exit as pe  # noqa: E402
import test_unwinding as uw  # noqa: E402

FIXTURES = HERE.parent / "tests" / "fixtures"

# Six daemon threads, each looping one long road of LONG_VALUES that makes Python values (a
# garbage collection's callback gives up the interpreter lock in the middle of the calls), and
# the exit's wait at 20 ms: the exit comes 0.05-1.5 s in, spread over the runs.
SIX = pe.LONG_VALUES.replace('"QUARNEL_EXIT_WAIT_MS"] = "300"', '"QUARNEL_EXIT_WAIT_MS"] = "20"')
SIX = SIX[:SIX.index('if road in ("getobj"')] + r"""
from _long_pdf import long_pdf
head, links, many = build_pdf(HEAD, info=1), links_page(), many_pages()
ruled = long_pdf(40, ruled=True)
box = (0.0, 0.0, 612.0, 792.0)
geoms = [{{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}}] * 40
CALLS = [
    lambda: q.PDFDocument(head).getobj(3),
    lambda: q.PDFDocument(links).get_page(0).attrs,
    lambda: q.PDFDocument(many).get_pages(),
    lambda: q.PDFParser(refs).nextobject(),
    lambda: q.NumberTree({{"Nums": list(range(N))}}).values,
    lambda: q.extract_tables_from_document(q.PDFDocument(ruled), geoms),
]
gc.callbacks.append(lambda phase, info: time.sleep(0))
def loop(call):
    while True:
        call()
for call in CALLS:
    threading.Thread(target=loop, args=(call,), daemon=True).start()
time.sleep(0.05 + 1.45 * (int(sys.argv[3]) % 100) / 100)
"""


def shapes():
    """(name, code, argv before the folder and index) of every road."""
    fixtures = str(FIXTURES / "document")
    here = str(TESTS)
    out = []
    for call in pe.DAEMON_CALLS:
        out.append(("daemon " + call, pe.DAEMON.format(here=here), [call]))
    for road in pe.LONG_VALUE_ROADS:
        out.append(("past the wait " + road,
                    pe.LONG_VALUES.format(here=here, fixtures=fixtures, runs=100), [road]))
    corpus = pe.corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"
    if corpus.is_file():
        for loop in ["getobj", "catalog", "walk"]:
            out.append(("python values " + loop, pe.OBJECTS.format(runs=100),
                        ["%s|%s" % (corpus, loop)]))
    for road in ["extract_pages", "converter", "table_stream", "damaged"]:
        out.append(("right after " + road, pe.SINGLE.format(here=here), [road]))
    sample = str(FIXTURES / "sample" / "sample.pdf")
    for road in uw.ENDED_ROADS:
        out.append(("ended " + road, uw.ENDED.format(sample=sample), [road]))
    six = SIX.format(here=here, fixtures=fixtures, runs=100)
    out.append(("six daemon threads, 20 ms wait", six, ["six"]))
    return out


def one(python, code, argv, folder, index):
    work = Path(folder) / str(index)
    work.mkdir()
    args = [python, "-c", code, *argv, str(work), str(index)]
    try:
        proc = subprocess.run(args, capture_output=True, text=True, timeout=120,
                              start_new_session=True)
    except subprocess.TimeoutExpired:
        return "hang"
    if proc.returncode < 0:
        return "signal %s" % signal.Signals(-proc.returncode).name
    if proc.returncode != 0:
        return "exit %d: %s" % (proc.returncode, proc.stderr.strip()[-120:])
    err = "\n".join(line for line in proc.stderr.splitlines() if line.strip())
    if err:
        return "stderr: " + err[-120:]
    return "ok"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    print("interpreter:", args.python, flush=True)
    todo = [s for s in shapes() if args.only in s[0]]
    with tempfile.TemporaryDirectory() as folder:
        for name, code, argv in todo:
            start = time.monotonic()
            sub = Path(folder) / name.replace(" ", "_")
            sub.mkdir()
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                ends = collections.Counter(pool.map(
                    lambda i: one(args.python, code, argv, sub, i), range(args.runs)))
            bad = {k: v for k, v in ends.items() if k != "ok"}
            print("%-40s %4d runs  %4d ok  %s  (%.0f s)" % (name, args.runs, ends["ok"],
                                                          bad or "", time.monotonic() - start),
                  flush=True)


if __name__ == "__main__":
    main()
