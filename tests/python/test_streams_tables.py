"""The blocking table stream: extract_tables_stream_from_document and PyTableStream yield (page
index, tables) per selected page in page order, equal to the batch road, stop their threads when
dropped, raise a failing page once at its turn, and hold an exclusive borrow through a wait
that releases the interpreter lock."""
import gc
import os
import signal
import threading
import time

import pytest

import _quarnel
from _long_pdf import long_pdf
from _paths import FIXTURES, corpus_dir, corpus_missing_reason
from _stream_pdfs import native_threads, pdf_with_bad_page, wait_for_threads

SKIP_CORPUS = corpus_missing_reason()
TEXT = {"vertical_strategy": "text", "horizontal_strategy": "text"}


def geometries(doc):
    out, doctop = [], 0.0
    for page in doc.get_pages():
        box = tuple(page.mediabox)
        out.append({"page_bbox": box, "mediabox": box, "initial_doctop": doctop, "force_crop": False})
        doctop += box[3] - box[1]
    return out


def ruled_pages():
    return _quarnel.PDFDocument.from_path(str(FIXTURES / "tables" / "ruled-pages.pdf"))


CASES = [("fixture", "ruled-pages.pdf", None), ("fixture", "latex-unruled.pdf", TEXT),
         ("fixture", "libreoffice-merged.pdf", None)] + [
    ("corpus", name, settings)
    for name in ("tabula-ruled-table.pdf", "tabula-partially-ruled-tables.pdf",
                 "tabula-unruled-table.pdf")
    for settings in (None, TEXT)]


@pytest.mark.parametrize("where,name,settings", CASES)
def test_stream_equals_the_batch_road_in_page_order(where, name, settings):
    if where == "corpus":
        if SKIP_CORPUS:
            pytest.skip(SKIP_CORPUS)
        path = corpus_dir() / "tables" / name
    else:
        path = FIXTURES / "tables" / name
    doc = _quarnel.PDFDocument.from_path(str(path))
    geoms = geometries(doc)
    batch = _quarnel.extract_tables_from_document(doc, geoms, settings)
    streamed = list(_quarnel.extract_tables_stream_from_document(doc, geoms, settings))
    assert streamed == list(enumerate(batch))


def test_selection_order_and_end():
    doc = ruled_pages()
    geoms = geometries(doc)
    stream = _quarnel.extract_tables_stream_from_document(doc, geoms, page_numbers=[30, 2, 0])
    assert iter(stream) is stream
    got = [(i, tables[0][0][0]) for i, tables in stream]
    assert got == [(0, "R1P1"), (2, "R1P3"), (30, "R1P31")]
    for _ in range(2):  # past the end it keeps ending
        with pytest.raises(StopIteration):
            next(stream)
    limited = _quarnel.extract_tables_stream_from_document(doc, geoms, maxpages=3, caching=False)
    assert [i for i, _ in limited] == [0, 1, 2]
    empty = _quarnel.extract_tables_stream_from_document(doc, geoms, page_numbers=[])
    with pytest.raises(StopIteration):
        next(empty)


def test_geometries_are_indexed_by_page_not_by_selection():
    doc = ruled_pages()
    geoms = geometries(doc)
    # Page 1 under a geometry that crops everything away; page 3 under its own.
    geoms[1] = dict(geoms[1], page_bbox=(0.0, 0.0, 1.0, 1.0), force_crop=True)
    got = list(_quarnel.extract_tables_stream_from_document(doc, geoms, page_numbers=[1, 3]))
    assert got[0] == (1, [])
    assert got[1][0] == 3 and got[1][1][0][0][0] == "R1P4"
    with pytest.raises(ValueError, match=r"^Failed to extract tables: decode error: geometry count "
                                         r"mismatch: expected 40, got 2$"):
        _quarnel.extract_tables_stream_from_document(doc, geoms[:2], page_numbers=[1, 3])


def test_page_with_an_unusable_box_comes_at_its_turn():
    # The page's own box counts as absent: it inherits the tree's, and no page is lost.
    doc = _quarnel.PDFDocument(pdf_with_bad_page(5, 2))
    box = (0.0, 0.0, 612.0, 792.0)
    assert doc.page_mediaboxes() == [box] * 5
    geoms = [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}] * 5
    stream = _quarnel.extract_tables_stream_from_document(doc, geoms, TEXT)
    assert [index for index, _ in stream] == [0, 1, 2, 3, 4]
    with pytest.raises(StopIteration):
        next(stream)


@pytest.mark.parametrize("kwargs,error,text", [
    ({"table_settings": {"snap_tolerance": "x"}}, TypeError, None),
    ({"table_settings": []}, ValueError, None),
    ({"geometries": [{"page_bbox": (0, 0, 1)}]}, ValueError, None),
    ({"geometries": None}, ValueError, None),
    ({"page_numbers": "12"}, TypeError, None),
    ({"maxpages": -1}, OverflowError, None),
    ({"caching": 1}, TypeError, "caching"),
    ({"laparams": {}}, TypeError, "laparams"),
    ({"doc": b"%PDF-1.4"}, TypeError, "doc"),
])
def test_bad_arguments_start_no_stream(kwargs, error, text):
    doc = ruled_pages()
    args = {"doc": doc, "geometries": geometries(doc)}
    args.update(kwargs)
    before = native_threads()
    with pytest.raises(error) as info:
        _quarnel.extract_tables_stream_from_document(**args)
    if text:
        assert text in str(info.value)
    assert native_threads() <= before
    with pytest.raises(TypeError):
        _quarnel.PyTableStream()


def test_dropping_the_stream_ends_its_threads_and_the_document_may_go_first():
    data = long_pdf(400, lines=40, ruled=True)
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}] * 400
    before = native_threads()
    doc = _quarnel.PDFDocument(data)
    stream = _quarnel.extract_tables_stream_from_document(doc, geoms)
    # The Python document goes away; the stream keeps the document it works on.
    del doc
    gc.collect()
    assert [next(stream)[0] for _ in range(3)] == [0, 1, 2]
    assert native_threads() > before
    del stream
    gc.collect()
    assert wait_for_threads(before) <= before


def test_next_holds_an_exclusive_borrow_and_releases_the_interpreter_lock():
    # The first page takes a while; while one thread waits for it, the other thread runs
    # (so the lock is released) and its __next__ fails at once with the borrow error.
    data = pdf_with_bad_page(12, 99, heavy_lines=4000)
    doc = _quarnel.PDFDocument(data)
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}] * 12
    stream = _quarnel.extract_tables_stream_from_document(doc, geoms, TEXT)
    got = {0: [], 1: []}
    refused = [0, 0]
    start = threading.Barrier(2)

    def consume(who):
        start.wait()
        while True:
            try:
                got[who].append(next(stream)[0])
            except StopIteration:
                return
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
                refused[who] += 1

    threads = [threading.Thread(target=consume, args=(w,)) for w in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(got[0] + got[1]) == list(range(12))
    assert got[0] == sorted(got[0]) and got[1] == sorted(got[1])
    assert sum(refused) > 0


# A process started with SIGINT ignored (a test run put in the background by a script: `cmd &`
# without job control) never turns the signal into KeyboardInterrupt.
@pytest.mark.skipif(signal.getsignal(signal.SIGINT) is signal.SIG_IGN,
                    reason="SIGINT is ignored in this process (inherited), so Ctrl-C cannot arrive")
def test_ctrl_c_during_a_wait_loses_no_page():
    # SIGINT arrives while __next__ waits for a slow first page: the call raises
    # KeyboardInterrupt, and that page is still the next one the stream gives. The page takes
    # over a second, against the 50 ms before the signal.
    from _stream_pdfs import pdf_with_slow_first_page

    doc = _quarnel.PDFDocument(pdf_with_slow_first_page(3, busy_ops=2_000_000))
    box = (0.0, 0.0, 612.0, 792.0)
    geoms = [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}] * 3
    stream = _quarnel.extract_tables_stream_from_document(doc, geoms, TEXT)
    waiting = threading.Event()

    def interrupt():
        waiting.wait()
        time.sleep(0.05)  # well inside the first page's layout
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt)
    helper.start()
    with pytest.raises(KeyboardInterrupt):
        waiting.set()
        next(stream)
        time.sleep(5)  # only reached when the wait could not be interrupted
    helper.join()
    assert [i for i, _ in stream] == [0, 1, 2]
