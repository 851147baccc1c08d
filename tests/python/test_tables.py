"""Tables from real PDFs: ruled tables made by LibreOffice and LaTeX with the "lines" strategy,
an unruled LaTeX table with the "text" strategy, and the tables of the shared corpus."""
import threading

import pytest

import _quarnel
from _paths import FIXTURES as ALL_FIXTURES, corpus_dir
from _sanitizers import UNDER_ASAN

FIXTURES = ALL_FIXTURES / "tables"
CORPUS = corpus_dir() / "tables"


def open_fixture(name):
    return _quarnel.PDFDocument.from_path(str(FIXTURES / name))


def geometry(box, doctop=0.0, force_crop=False):
    return {"page_bbox": box, "mediabox": box, "initial_doctop": doctop, "force_crop": force_crop}


LETTER = (0.0, 0.0, 612.0, 792.0)
A4 = (0.0, 0.0, 595.0, 842.0)


def tables_of(name, box, settings=None, pages=1):
    doc = open_fixture(name)
    return _quarnel.extract_tables_from_document(doc, [geometry(box)] * pages, settings)


def test_latex_ruled_table():
    assert tables_of("latex-ruled.pdf", LETTER) == [[[
        ["Name", "City", "Score"],
        ["Alice", "Paris", "12"],
        ["Bob", "Oslo", "7"],
        ["Carol", "Lima", "30"],
    ]]]


def test_libreoffice_sheet_with_merged_and_empty_cells():
    doc = open_fixture("libreoffice-merged.pdf")
    box = A4
    got = _quarnel.extract_tables_from_document(doc, [geometry(box)])
    assert got == [[[
        ["Fruit", "Colour", "Price"],
        ["Apple", "Merged note", None],
        ["Banana", "Yellow", ""],
        ["Cherry", "Red", "4.50"],
    ]]]


def test_latex_unruled_table_needs_text_strategy():
    assert tables_of("latex-unruled.pdf", LETTER) == [[]]
    got = tables_of("latex-unruled.pdf", LETTER, {"vertical_strategy": "text", "horizontal_strategy": "text"})
    assert got == [[[
        ["Planet", "Moons", "Ring"],
        ["Mercury", "0", "no"],
        ["Jupiter", "95", "yes"],
        ["Saturn", "146", "yes"],
        ["Neptune", "16", "yes"],
    ]]]


def test_single_page_function():
    doc = open_fixture("ruled-pages.pdf")
    tables = _quarnel._extract_tables_core(doc, 4, LETTER, LETTER)
    assert len(tables) == 1 and len(tables[0]) == 25
    assert tables[0][0] == ["R1P5", "alpha 1", "beta 5", "5"]
    tables = _quarnel._extract_tables_core(doc=doc, page_index=4, page_bbox=LETTER, mediabox=LETTER,
                                           initial_doctop=792.0, table_settings=None, laparams=None,
                                           force_crop=True)
    assert tables[0][24] == ["R25P5", "alpha 25", "beta 5", "125"]
    with pytest.raises(ValueError, match="^Failed to extract tables: "):
        _quarnel._extract_tables_core(doc, 40, LETTER, LETTER)


def test_force_crop_drops_tables_outside_the_page_box():
    doc = open_fixture("latex-ruled.pdf")
    away = (400.0, 0.0, 612.0, 792.0)
    assert _quarnel._extract_tables_core(doc, 0, away, LETTER, force_crop=True) == []


def test_every_page_in_order_and_count_mismatch():
    doc = open_fixture("ruled-pages.pdf")
    got = _quarnel.extract_tables_from_document(doc, [geometry(LETTER)] * 40)
    assert len(got) == 40
    for p, page in enumerate(got, start=1):
        assert len(page) == 1
        assert page[0][0][0] == f"R1P{p}"
        assert page[0][-1] == [f"R25P{p}", "alpha 25", f"beta {p}", str(25 * p)]
    with pytest.raises(ValueError) as info:
        _quarnel.extract_tables_from_document(doc, [geometry(LETTER)] * 2)
    assert str(info.value) == (
        "Failed to extract tables: decode error: geometry count mismatch: expected 40, got 2")


def test_other_threads_run_during_extraction():
    doc = open_fixture("ruled-pages.pdf")
    results = []

    def work():
        results.append(_quarnel.extract_tables_from_document(doc, [geometry(LETTER)] * 40))

    threads = [threading.Thread(target=work) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 3 and results[0] == results[1] == results[2]


def test_document_construction():
    data = (FIXTURES / "latex-ruled.pdf").read_bytes()
    for doc in (_quarnel.PDFDocument(data), _quarnel.PDFDocument(bytearray(data), "", False),
                _quarnel.PDFDocument(data=memoryview(data), password="", caching=True)):
        assert _quarnel._extract_tables_core(doc, 0, LETTER, LETTER)[0][0] == ["Name", "City", "Score"]
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _quarnel.PDFDocument(b"")
    with pytest.raises(TypeError):
        _quarnel.PDFDocument("not bytes")
    with pytest.raises(TypeError):
        _quarnel.PDFDocument(data, None)
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _quarnel.PDFDocument.from_path(str(FIXTURES / "missing.pdf"))
    with pytest.raises(TypeError):
        _quarnel.PDFDocument.from_path(FIXTURES / "latex-ruled.pdf")

    class Sub(_quarnel.PDFDocument):
        pass

    assert type(Sub.from_path(str(FIXTURES / "latex-ruled.pdf"))) is _quarnel.PDFDocument


def corpus(name):
    path = CORPUS / name
    if not path.exists():
        pytest.skip(f"corpus file {path} is not available")
    return _quarnel.PDFDocument.from_path(str(path))


def test_corpus_ruled_table():
    doc = corpus("tabula-ruled-table.pdf")
    (page,) = _quarnel.extract_tables_from_document(doc, [geometry(LETTER)])
    assert len(page) == 1
    table = page[0]
    # A header cell spanning two columns leaves the row's last column without a cell.
    assert table[0] == ["", "", "GPS Coordinates", None]
    assert table[1] == ["Site No.", "Site Description", "Northing\n(metres)", "Easting\n(metres)"]
    assert table[2] == ["7", "Sumas River @ Vye Road", "5429644", "556907"]
    assert table[-1] == ["15", "Sumas River downstream of Barrowtown\nPump Station", "5440689", "564883"]
    assert len(table) == 14


def test_corpus_unruled_table():
    doc = corpus("tabula-unruled-table.pdf")
    legal = (0.0, 0.0, 612.0, 1008.0)
    assert _quarnel.extract_tables_from_document(doc, [geometry(legal)]) == [[]]
    (page,) = _quarnel.extract_tables_from_document(
        doc, [geometry(legal)], {"vertical_strategy": "text", "horizontal_strategy": "text"})
    assert page, "the text strategy finds the donors table"
    rows = [row for table in page for row in table]
    assert len(rows) >= 50
    assert any(cell and "VALSANGIACOMO" in cell for row in rows for cell in row)


def test_corpus_partially_ruled_tables():
    doc = corpus("tabula-partially-ruled-tables.pdf")
    geoms = [geometry(A4)] * 2
    # Horizontal rules only: no vertical edges, so the "lines" strategy finds no table there.
    assert _quarnel.extract_tables_from_document(doc, geoms)[0] == []
    pages = _quarnel.extract_tables_from_document(doc, geoms, {"vertical_strategy": "text"})
    assert len(pages) == 2
    rows = [row for table in pages[0] for row in table]
    first_cells = [row[0] for row in rows if row[0]]
    # Columns implied by word alignment cut the row labels where the next column starts.
    assert any(c.startswith("Knowledge and awarene\nForeign language compe") for c in first_cells)
    assert any("0,2885" in (cell or "") for row in rows for cell in row)


TABLE_MEMORY_SCRIPT = r"""
import os, resource, sys, _quarnel


def ruled_grid(n):
    # n vertical and n horizontal rulings 4 units apart: n * n intersections on one page.
    far = 4 * n + 2
    ops = []
    for i in range(n):
        at = 6 + 4 * i
        ops.append(f"{at} 6 m {at} {far} l S 6 {at} m {far} {at} l S")
    content = "\n".join(ops).encode()
    side = 4 * n + 12
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {side} {side}] /Contents 4 0 R >>".encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for k, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % k + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out), float(side)


def tables(doc, side):
    box = (0.0, 0.0, side, side)
    geometry = {"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}
    return _quarnel.extract_tables_from_document(doc, [geometry], None)


big, big_side = ruled_grid(500)
small, small_side = ruled_grid(5)
big, small = _quarnel.PDFDocument(big), _quarnel.PDFDocument(small)
tables(small, small_side)  # everything the call needs is loaded before memory is limited
vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
resource.setrlimit(resource.RLIMIT_AS, (vm + 2 * 2**20, resource.RLIM_INFINITY))
for doc, side in ((big, big_side), (small, small_side)):
    try:
        found = tables(doc, side)
        print("ok", len(found[0][0]))
    except MemoryError:
        print("MemoryError")
    except Exception as e:
        print(type(e).__name__, e)
"""


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any limit leaves")
def test_out_of_memory_in_the_table_road_is_memory_error():
    # A page whose intersections need far more memory than is left: the call raises
    # MemoryError (it once came back as ValueError "decode error: std::bad_alloc"), and the
    # process goes on to extract a small table afterwards.
    import os
    import subprocess
    import sys

    # One CPU: the call runs on one worker, started before memory runs out.
    run = subprocess.run(
        ["taskset", "-c", str(min(os.sched_getaffinity(0))), sys.executable, "-c",
         TABLE_MEMORY_SCRIPT],
        capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["MemoryError", "ok 4"]
