"""The asynchronous page stream inside a running asyncio loop: how late a periodic task gets while
pages stream in (the loop's worst lateness), and how soon the first page arrives against the
time to the whole document. For contrast, the same periodic task while the loop calls the
blocking extract_pages, and the blocking table stream's first result against its whole run.

    .venv/bin/python bench/stream_bench.py [FILE ...] [--repeat N]

Default files: a book of the shared corpus (pdf.js's tracemonkey paper) and the gnuplot manual
that bench/fetch_book.sh puts in bench/data/book/ (skipped when it cannot be had). A periodic
task asks to wake every 1 ms and records by how much each wake-up is late; the worst of those is
the figure, shown beside the worst lateness of the same ticker in an idle loop over as long (what
the machine's load alone costs). All figures are the best of N runs (default 3).
"""
import argparse
import asyncio
import statistics
import subprocess
import sys
import time
from pathlib import Path

import _quarnel

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from _paths import corpus_dir  # noqa: E402

PERIOD = 0.001


class Ticker:
    """Wakes every PERIOD seconds and records how late each wake-up is."""

    def __init__(self):
        self.late = []
        self.task = None

    async def _run(self):
        loop = asyncio.get_running_loop()
        due = loop.time() + PERIOD
        while True:
            await asyncio.sleep(max(0.0, due - loop.time()))
            now = loop.time()
            self.late.append(now - due)
            due = now + PERIOD

    def start(self):
        self.task = asyncio.create_task(self._run())

    async def stop(self):
        self.task.cancel()
        try:
            await self.task
        except asyncio.CancelledError:
            pass

    def worst(self):
        return max(self.late) if self.late else float("nan")


async def async_run(data, keep):
    """With `keep`, the pages are kept until the end; else each is dropped as the next comes,
    which frees its layout on the loop's thread."""
    ticker = Ticker()
    ticker.start()
    await asyncio.sleep(0.01)
    ticker.late.clear()
    start = time.perf_counter()
    first = None
    kept = []
    pages = 0
    async for page in _quarnel.extract_pages_async(data):
        pages += 1
        if keep:
            kept.append(page)
        if first is None:
            first = time.perf_counter() - start
    whole = time.perf_counter() - start
    await ticker.stop()
    return first, whole, ticker.worst(), statistics.median(ticker.late), pages


async def blocking_run(data):
    ticker = Ticker()
    ticker.start()
    await asyncio.sleep(0.01)
    ticker.late.clear()
    start = time.perf_counter()
    pages = len(_quarnel.extract_pages(data))
    whole = time.perf_counter() - start
    await asyncio.sleep(0.005)  # the ticker's first wake-up after the call shows the block
    await ticker.stop()
    return whole, ticker.worst(), pages


async def thread_run(data):
    """The usual way to keep a blocking call off the loop: extract_pages in a thread."""
    ticker = Ticker()
    ticker.start()
    await asyncio.sleep(0.01)
    ticker.late.clear()
    start = time.perf_counter()
    pages = len(await asyncio.to_thread(_quarnel.extract_pages, data))
    whole = time.perf_counter() - start
    await ticker.stop()
    return whole, ticker.worst(), pages


async def idle_run(seconds):
    ticker = Ticker()
    ticker.start()
    await asyncio.sleep(0.01)
    ticker.late.clear()
    await asyncio.sleep(seconds)
    await ticker.stop()
    return ticker.worst()


def table_run(data):
    doc = _quarnel.PDFDocument(data)
    geoms = []
    for page in doc.get_pages():
        box = tuple(page.mediabox)
        geoms.append({"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False})
    start = time.perf_counter()
    first = None
    for _ in _quarnel.extract_tables_stream_from_document(doc, geoms):
        if first is None:
            first = time.perf_counter() - start
    return first, time.perf_counter() - start


def best(runs, key):
    return min(runs, key=key)


def book_path():
    try:
        out = subprocess.run(["bash", str(HERE / "fetch_book.sh")], capture_output=True, text=True,
                             timeout=600)
    except (OSError, subprocess.TimeoutExpired):
        return None
    path = Path(out.stdout.strip().splitlines()[-1]) if out.returncode == 0 and out.stdout.strip() else None
    return path if path and path.is_file() else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("files", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    files = [Path(f) for f in args.files]
    if not files:
        corpus_book = corpus_dir() / "text" / "pdfjs-tracemonkey-two-column.pdf"
        if corpus_book.is_file():
            files.append(corpus_book)
        book = book_path()
        if book:
            files.append(book)
        else:
            print("gnuplot book: not available (bench/fetch_book.sh failed); skipped")
    for path in files:
        data = path.read_bytes()
        a = [asyncio.run(async_run(data, True)) for _ in range(args.repeat)]
        dropped = min(asyncio.run(async_run(data, False))[2] for _ in range(args.repeat))
        b = [asyncio.run(blocking_run(data)) for _ in range(args.repeat)]
        t = [table_run(data) for _ in range(args.repeat)]
        first = min(r[0] for r in a)
        whole = min(r[1] for r in a)
        worst = min(r[2] for r in a)
        median = min(r[3] for r in a)
        b_whole = min(r[0] for r in b)
        b_worst = min(r[1] for r in b)
        t_first = min(r[0] for r in t if r[0] is not None) if any(r[0] is not None for r in t) else float("nan")
        t_whole = min(r[1] for r in t)
        th = [asyncio.run(thread_run(data)) for _ in range(args.repeat)]
        idle = min(asyncio.run(idle_run(whole)) for _ in range(args.repeat))
        print(f"{path.name}: {a[0][4]} pages")
        print(f"  async stream: first page {first * 1e3:.1f} ms, whole document {whole * 1e3:.1f} ms "
              f"(first/whole {first / whole:.3f})")
        print(f"  loop lateness while streaming (1 ms ticker): worst {worst * 1e3:.2f} ms, "
              f"median {median * 1e3:.3f} ms; idle loop over as long: worst {idle * 1e3:.2f} ms; "
              f"pages dropped as they come: worst {dropped * 1e3:.2f} ms")
        print(f"  blocking extract_pages in the loop: {b_whole * 1e3:.1f} ms, worst lateness "
              f"{b_worst * 1e3:.1f} ms (async worst / blocking worst {worst / b_worst:.4f})")
        print(f"  extract_pages in a thread (asyncio.to_thread): first (and every) page "
              f"{min(r[0] for r in th) * 1e3:.1f} ms, worst lateness {min(r[1] for r in th) * 1e3:.2f} ms")
        print(f"  table stream: first page {t_first * 1e3:.1f} ms, whole document "
              f"{t_whole * 1e3:.1f} ms (first/whole {t_first / t_whole:.3f})")


if __name__ == "__main__":
    main()
