"""Values that pages inherit or reach through references, and page labels, on every road, old
builds beside new, each cell the median CPU of --repeat children (peak: the largest):

  catalog-font / node-font   a Type0 font with 60,000 widths written in place in the catalog's
                             /Resources (its twin: in the root /Pages node), 2,000 pages
                             without resources of their own
  attrs-font / attrs-font-ref
                             2,000 pages whose in-place /Resources names object 3, a /Font
                             dictionary holding a Type0 font with 60,000 widths (in place, or
                             by reference)
  attrs-w-run                one /W naming one 65,536-number run 2,000 times, in a /Font object
                             named from 2,000 pages' in-place /Resources
  labels / labels-d          10,000 pages whose one label range has a /P of 100,000 bytes
                             (without a style; with /S /D)

Roads: those of bench/named_many_bench.py, plus get_pages (every page made, its label not read),
mediaboxes (page_mediaboxes) and labels (get_page_labels, which costs what its output costs:
a gigabyte of text for the label shapes, outside the goal).

    .venv/bin/python bench/page_places_bench.py --python /work/base-3258d69/.venv/bin/python \\
        --python .venv/bin/python [--roads text,pages] [--shapes catalog,labels] [--repeat 3]

Goal: 2 s of CPU and 256 MiB of peak a cell.
"""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "fixtures" / "document"))
import _road_table  # noqa: E402
from make_pdf import build_pdf, type0_font, widths  # noqa: E402
from named_many_bench import CHILD, ROADS, cell  # noqa: E402

EXTRA_ROADS = '''
def _get_pages():
    return len(q.PDFDocument(data).get_pages())

def _mediaboxes():
    return len(q.PDFDocument(data).page_mediaboxes())

def _labels():
    doc = q.PDFDocument(data)
    if "PageLabels" not in (doc.catalog or {}):
        return 0  # get_page_labels raises for a document without labels
    return sum(len(l) for l in doc.get_page_labels())

'''
PLACES_CHILD = CHILD.replace("ROADS = {", EXTRA_ROADS + 'ROADS = {\n    "get_pages": _get_pages,\n'
                             '    "mediaboxes": _mediaboxes,\n    "labels": _labels,', 1)
ALL_ROADS = list(ROADS) + ["get_pages", "mediaboxes", "labels"]


CONTENT = b"BT /F1 10 Tf 10 10 Td <00010002> Tj ET"


def book(pages, page_entries=b"", catalog=b"", node=b"", extra=None):
    """Catalog 1, root node 2, content 3, pages from 100."""
    kids = b" ".join(b"%d 0 R" % (100 + i) for i in range(pages))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R %s >>" % catalog,
               2: b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 200 200] %s >>"
                  % (kids, pages, node),
               3: b"<< /Length %d >>\nstream\n%s\nendstream" % (len(CONTENT), CONTENT)}
    for i in range(pages):
        objects[100 + i] = b"<< /Type /Page /Parent 2 0 R /Contents 3 0 R %s >>" % page_entries
    objects.update(extra or {})
    return build_pdf(objects)


def inherited_font(in_catalog):
    res = b"/Resources << /Font << /F1 %s >> >>" % type0_font(b"[0 [" + widths(60000) + b"]]")
    return book(2000, catalog=res if in_catalog else b"", node=b"" if in_catalog else res)


def attrs_font(by_ref):
    font = type0_font(b"[0 [" + widths(60000) + b"]]")
    extra = {4: b"<< /F1 5 0 R >>", 5: font} if by_ref else {4: b"<< /F1 %s >>" % font}
    return book(2000, b"/Resources << /Font 4 0 R >>", extra=extra)


def attrs_w_run():
    w = b"[" + b" ".join(b"%d 5 0 R" % (i * 65536) for i in range(2000)) + b"]"
    return book(2000, b"/Resources << /Font 4 0 R >>",
                extra={4: b"<< /F1 %s >>" % type0_font(w), 5: b"[" + widths(65536) + b"]"})


def labels(style):
    return book(10_000, catalog=b"/PageLabels << /Nums [0 << %s /P (%s) >>] >>"
                % (style, b"p" * 100_000))


SHAPES = {
    "catalog-font": lambda: inherited_font(True),
    "node-font": lambda: inherited_font(False),
    "attrs-font": lambda: attrs_font(False),
    "attrs-font-ref": lambda: attrs_font(True),
    "attrs-w-run": attrs_w_run,
    "labels": lambda: labels(b""),
    "labels-d": lambda: labels(b"/S /D"),
}


def main():
    args = _road_table.parser(__doc__, ALL_ROADS).parse_args()
    pythons, roads, work, shapes = _road_table.setup(args, "page-places-", SHAPES)
    print(f"files in {work}; median CPU of {args.repeat}, largest peak; cap {args.limit_gib} GiB")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    got = _road_table.measure(args, pythons, roads, work, [path for path, _ in shapes],
                              PLACES_CHILD)
    missed = []
    for path, name in shapes:
        print(f"\n{name} ({path.stat().st_size // 1024} KB; goal 2 s, 256 MiB)")
        for road in roads:
            cells = got[path, road]
            line = _road_table.line(road, 10, cells, cell)
            if road == "labels" and name.startswith("labels"):
                line += "  (output: every label)"
            else:
                line = _road_table.goal(line, _road_table.met(cells[-1]), missed,
                                        f"{name} {road}: {cell(cells[-1])}")
            print(line, flush=True)
    _road_table.summary(missed)


if __name__ == "__main__":
    main()
