"""A document read for ever keeps what its live pages and the caller hold, no more: every table it
keeps beyond one call (the shared values and their waiting keys, the documents the collector's
callback walks, the values `getobj` made, the object, object-stream and page caches) stays the
same size however often pages are read, whatever the values are (numbers, None and names that
CPython holds itself included), and goes with the document."""
import ctypes
import gc
import random
import subprocess
import sys

import pytest

import _quarnel as q
from _paths import FIXTURES

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import build_pdf  # noqa: E402

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
F1 = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def book(pages, node=b"/MediaBox [0 0 612 792]", page=b""):
    """Objects 1 catalog, 2 the root node (with `node`), 3 a font, 4 a resource dictionary,
    then each page (with `page`) from 100 and its content from 10,000."""
    objects = {1: CATALOG, 3: F1, 4: b"<< /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >>",
               2: b"<< /Type /Pages /Kids [%s] /Count %d %s >>" % (
                   b" ".join(b"%d 0 R" % (100 + i) for i in range(pages)), pages, node)}
    for i in range(pages):
        body = b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % i
        objects[10_000 + i] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body)
        objects[100 + i] = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R %s >>" % (10_000 + i, page)
    return build_pdf(objects)


# The shapes of a long-lived document: what each read of a page gives back, and the shapes
# where the values are ones CPython keeps alive itself.
SHAPES = {
    "inherited /Rotate 90": (book(1, b"/MediaBox [0 0 612 792] /Rotate 90"), ["attrs"]),
    "an entry naming a missing object": (book(1, page=b"/Foo 9999 0 R /Resources 4 0 R"), ["attrs"]),
    "/Resources by reference": (book(1, page=b"/Resources 4 0 R /Annots [<< /Subtype /Text >>]"),
                                ["attrs", "resources", "annots"]),
    "a book read at random": (book(60, b"/MediaBox [0 0 612 792] /Rotate 90 /Resources 4 0 R",
                                   b"/Group << /S /Transparency >> /Annots 5000 0 R /Foo 9999 0 R"),
                              ["attrs", "resources", "annots"]),
}


def tracked():
    return len(gc.get_objects())


def read(doc, names, reads, seed=1, keep=None):
    rng = random.Random(seed)
    count = doc.page_count()
    for n in range(reads):
        page = doc.get_page(rng.randrange(count))
        for name in names:
            value = getattr(page, name)
        del page
        if keep is not None and n % 7 == 0:
            keep.append(value)
        del value


def state(doc):
    gc.collect()
    return q._document_tables(doc), sys.getallocatedblocks(), tracked()


@pytest.mark.parametrize("shape", list(SHAPES))
def test_reading_pages_for_ever_keeps_the_same_tables(shape):
    data, names = SHAPES[shape]
    doc = q.PDFDocument(data)
    read(doc, names, 300)  # the first reads import and make what later ones reuse
    tables, blocks, objects = state(doc)
    read(doc, names, 3_000, seed=2)
    tables2, blocks2, objects2 = state(doc)
    assert tables2 == tables
    assert tables["shared values"] == 0 and tables["waiting keys"] == 0
    assert blocks2 - blocks < 100
    assert objects2 - objects < 20


def test_values_the_caller_keeps_wait_once_each_and_go_with_the_caller():
    data, names = SHAPES["a book read at random"]
    doc = q.PDFDocument(data)
    kept = []
    # The inherited MediaBox of one page, and a value of every seventh read, kept by the caller.
    box = doc.get_page(3).attrs["MediaBox"]
    read(doc, names, 3_000, keep=kept)
    tables = q._document_tables(doc)
    # Each key waits at most once, whatever number of reads gave it back.
    assert tables["waiting keys"] <= tables["shared values"] <= 60 * 3 + 4
    assert doc.get_page(7).attrs["MediaBox"] is box  # still one object for the pages that read it
    del kept, box
    gc.collect()
    gc.collect()
    assert q._document_tables(doc)["shared values"] == 0
    assert q._document_tables(doc)["waiting keys"] == 0


def test_documents_that_go_leave_nothing_behind():
    data, names = SHAPES["a book read at random"]

    def open_read_drop(n):
        for i in range(n):
            doc = q.PDFDocument(data)
            # A value kept past its page makes the document's keys wait, so the collector's
            # callback walks its cache while it lives.
            value = doc.get_page(i % 60).attrs
            doc.get_page(i % 60).annots
            assert q._document_tables(doc)["documents waiting"] >= 1
            del doc, value

    open_read_drop(20)
    gc.collect()
    probe = q.PDFDocument(data)
    tables, blocks, objects = state(probe)
    open_read_drop(300)
    tables2, blocks2, objects2 = state(probe)
    assert tables2 == tables
    assert tables["documents waiting"] == 0
    assert blocks2 - blocks < 100
    assert objects2 - objects < 20


def heap_bytes():
    """Bytes the C allocator has handed out, the library's own included."""
    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
            "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def test_the_caches_of_a_document_read_for_ever_stay_within_their_bounds(tmp_path):
    # 1,500 pages in object streams, read at random with getobj besides: the object, stream and
    # page caches stay at their capacities and getobj keeps one value an object asked for, so
    # the heap stops growing once every cache is full.
    plain = tmp_path / "plain.pdf"
    plain.write_bytes(book(1_500, b"/MediaBox [0 0 612 792] /Resources 4 0 R"))
    packed = tmp_path / "packed.pdf"
    subprocess.run(["qpdf", "--object-streams=generate", str(plain), str(packed)], check=True)
    doc = q.PDFDocument.from_path(str(packed))
    rng = random.Random(3)
    asked = []

    def read(n):
        for _ in range(n):
            page = doc.get_page(rng.randrange(1_500))
            page.attrs, page.resources
            if len(asked) < 50:
                asked.append(page.pageid)
                doc.getobj(page.pageid)
        gc.collect()

    read(3_000)
    tables, heap = q._document_tables(doc), heap_bytes()
    read(6_000)
    assert q._document_tables(doc) == tables
    assert tables["getobj values"] == len(set(asked))
    assert tables["shared values"] == 0
    assert heap_bytes() - heap < 1 << 20
