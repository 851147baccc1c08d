"""Builds side by side on the shapes and roads of the road benches: each (shape, road) a cell,
each cell run under every interpreter in turn (the order rotated from one round to the next, so
that the machine's load falls on every build alike), the CPU of a cell the median of its rounds.

The shapes, children and roads are those of the benches in --bench-dir (default: this folder;
point it at an older checkout's bench/ to measure that checkout's shapes). Results go to a JSON
lines file, one line per child, so that a run cut short keeps what it measured:

    python3 bench/_compare_builds.py run --python OLD1 --python OLD2 --python NEW \
        --suites named_many,property_lists --repeat 1 --out results.jsonl
    python3 bench/_compare_builds.py table results.jsonl [--over 1.10]
    python3 bench/_compare_builds.py run ... --cells over.txt --repeat 5      # re-measure
    python3 bench/_compare_builds.py run ... --cells over.txt --callgrind     # count instructions

`table` prints, for every cell, each build's median CPU and the last build's over the faster of
the others (below 0.05 s a figure counts as 0.05 s, as in bench/_child.py), and with --over
writes the ids of the cells past that ratio (one a line) for --cells.

--callgrind runs each cell once under `valgrind --tool=callgrind` for each build, and once more
a child that opens the same file and stops before the call, so that the call's instructions
are the difference (worker threads included; valgrind runs them one at a time).
"""
import argparse
import importlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent


def load(bench_dir):
    """Imports the benches of `bench_dir` (their own helpers first on the path)."""
    bench_dir = Path(bench_dir).resolve()
    root = bench_dir.parent
    for p in (root / "tests" / "fixtures" / "document", root / "tests" / "python", bench_dir):
        sys.path.insert(0, str(p))
    return bench_dir


def mod(name):
    return importlib.import_module(name)


# ---- the suites: each gives [(cell id, path, child body, job)]

def suite_named_many(work, limit):
    nm = mod("named_many_bench")
    out = []
    for shape, (write, sizes, twin) in nm.SHAPES.items():
        for n in sizes:
            files = [(f"{shape}-{n}", write)] + ([(f"{shape}-{n}-in-place", twin)] if twin else [])
            for label, maker in files:
                path = work / f"{label}.pdf"
                if not path.exists():
                    path.write_bytes(maker(n))
                for road in nm.ROADS:
                    out.append((f"named_many|{label}|{road}", path, nm.CHILD,
                                {"path": str(path), "road": road, "limit": limit,
                                 "tmp": str(work)}))
    return out


def suite_font_named_many(work, limit):
    fm = mod("font_named_many_bench")
    out = []
    for shape, make in fm.SHAPES.items():
        path = work / f"{shape}.pdf"
        if not path.exists():
            fm.compress(make(), path)
        for road in fm.ROADS:
            out.append((f"font_named_many|{shape}|{road}", path, fm.CHILD,
                        {"path": str(path), "road": road, "limit": limit}))
    return out


def _road_table_cells(prefix, shapes, body, roads, work, limit):
    return [(f"{prefix}|{name}|{road}", path, body,
             {"path": str(path), "road": road, "limit": limit, "tmp": str(work)})
            for path, name in shapes for road in roads]


def _written(work, makers):
    shapes = []
    for name, make in makers.items():
        path = work / (name.replace("/", "--") + ".pdf")
        if not path.exists():
            path.write_bytes(make())
        shapes.append((path, name))
    return shapes


def _made_once_shapes(work):
    """The shapes of made_once_bench, written once: a later run reads the manifest again."""
    mo = mod("made_once_bench")
    manifest = work / "raw" / "manifest.tsv"
    if not manifest.exists():
        return mo.write_shapes(work, 2000, True)
    shapes = []
    for line in manifest.read_text().splitlines():
        number, name, _made, _fonts, _images, is_large = line.split("\t")
        packed = work / f"{number}.pdf"
        shapes.append((packed if is_large == "1" else work / "raw" / f"{number}.pdf", name))
    return shapes


def suite_made_once(work, limit):
    nm = mod("named_many_bench")
    return _road_table_cells("made_once", _made_once_shapes(work), nm.CHILD, nm.ROADS, work,
                             limit)


def suite_object_layer(work, limit):
    ol, nm, shapes_mod = mod("object_layer_bench"), mod("named_many_bench"), mod(
        "object_layer_shapes")
    runs = []
    if (work / "raw" / "manifest.tsv").exists():
        for path, name in _made_once_shapes(work):
            if name.startswith("cid-w-run/") and "-runs-of-" in name or name.startswith(
                    "cid-w-ref/1-"):
                number = path.stem
                runs.append((work / f"mo-{number}.pdf", name + " (qpdf)"))
    else:
        runs = ol.width_run_shapes(work)
    shapes = _written(work, shapes_mod.SHAPES) + runs
    return _road_table_cells("object_layer", shapes, nm.CHILD, nm.ROADS, work, limit)


def suite_page_places(work, limit):
    pp = mod("page_places_bench")
    return _road_table_cells("page_places", _written(work, pp.SHAPES), pp.PLACES_CHILD,
                             pp.ALL_ROADS, work, limit)


def suite_property_lists(work, limit):
    pl = mod("property_lists_bench")
    makers = {name: make for name, (make, _n) in pl.shapes().items()}
    return _road_table_cells("property_lists", _written(work, makers), pl.CHILD, pl.ROADS,
                             work, limit)


def suite_shared_resources(work, limit):
    sr, books = mod("shared_resources_bench"), mod("make_shared_resources")
    names = [f"forms-{n}.pdf" for n in books.FORM_SIZES]
    names += ["images-own-10000.pdf", "images-shared-10000.pdf", "fonts-own-2000.pdf",
              "fonts-shared-2000.pdf", "images-inherited-10000.pdf", "images-shared-2000.pdf"]
    for n in books.BIG_PAGES:
        names += [f"big-ref-{n}.pdf", f"big-inherited-{n}.pdf"]
    names += ["big-inherited-objstm-2000.pdf", "widths-own-1000.pdf", "bigres-own-300.pdf",
              "annots-shared-2000.pdf", "annots-own-2000.pdf", "group-shared-2000.pdf",
              "mediabox-small-2000.pdf", "mediabox-inherited-2000.pdf", "book-paper-x40.pdf"]
    out = []
    for name in names:
        path = books.ensure(name)
        for key, kind, extra, _ in sr.measurements(name):
            out.append((f"shared_resources|{name[:-4]}|{key}", path, sr.CHILD,
                        {"kind": kind, "path": str(path), "limit": limit, **extra}))
    return out


def suite_page_values(work, limit):
    pv, books = mod("page_values_bench"), mod("make_shared_resources")
    # The reads report memory only: their CPU is the child's own from its start.
    body = pv.CHILD.replace("report(out)", 'out.setdefault("cpu", cpu())\nreport(out)')
    out = []
    for name, keep, _ in pv.READS:
        path = books.ensure(name)
        out.append((f"page_values|reads-{name[:-4]}|attrs", path, body,
                    {"kind": "reads", "path": str(path), "keep": keep, "reads": 300_000,
                     "limit": limit}))
    for name, value, _ in pv.BOUND:
        path = books.ensure(name)
        out.append((f"page_values|{name[:-4]}|{value}", path, body,
                    {"kind": "bound", "path": str(path), "value": value, "limit": limit}))
    path = books.ensure("annots-ap-500.pdf")
    out.append(("page_values|annots-ap-500|attrs", path, body,
                {"kind": "annots", "path": str(path), "limit": limit}))
    return out


def suite_fonts_alive(work, limit):
    fa = mod("fonts_alive_bench")
    paths = fa.files()
    return [(f"fonts_alive|{kind}-2000|{road}", paths[kind, 2000], fa.CHILD,
             {"path": str(paths[kind, 2000]), "road": road, "maxpages": 0})
            for kind in ("own", "shared") for road in fa.ROADS]


def suite_form_replay(work, limit):
    fr = mod("form_replay_bench")
    out = []
    for kind in fr.KINDS:
        path = work / f"form-{kind}.pdf"
        if not path.exists():
            path.write_bytes(fr.form_file(kind, 5))
        for road in ("text", "pages"):
            out.append((f"form_replay|{kind}|{road}", path, fr.CHILD,
                        {"path": str(path), "road": road}))
    return out


# The calls of interrupt_bench.py, run to their end: their CPU (the bench itself gives the
# latency of Ctrl-C in them).
INTERRUPT_CHILD = r"""
import threading
import _quarnel
call, path = job["call"], job["path"]
data = open(path, "rb").read() if call != "open_from_path" else None
doc = _quarnel.PDFDocument(data) if job["shape"] != "zeros" else None
first_page = doc.get_page(0) if call == "process_page" else None
box = (0.0, 0.0, 612.0, 792.0)

def waiting_for_the_index():
    threading.Thread(target=doc.get_page, args=(0,), daemon=True).start()
    time.sleep(0.2)
    return len(doc.page_mediaboxes())

def open_damaged(make):
    try:
        make()
    except ValueError:
        return None

run = {
    "extract_pages": lambda: len(_quarnel.extract_pages(data)),
    "process_pages": lambda: len(_quarnel.process_pages(doc)),
    "process_page": lambda: (_quarnel.process_page(doc, first_page), None)[1],
    "extract_text": lambda: len(_quarnel.extract_text(data)),
    "page_mediaboxes": lambda: len(_quarnel.PDFDocument(data).page_mediaboxes()),
    "get_pages": lambda: len(_quarnel.PDFDocument(data).get_pages()),
    "tables": lambda: len(_quarnel.extract_tables_from_document(
        doc, [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}]
        * doc.page_count())),
    "page_mediaboxes_waiting": waiting_for_the_index,
    "extract_pages_with_images": lambda: len(_quarnel.extract_pages_with_images(data, job["tmp"])),
    "open": lambda: open_damaged(lambda: _quarnel.PDFDocument(data)),
    "open_from_path": lambda: open_damaged(lambda: _quarnel.PDFDocument.from_path(path)),
}[call]
import tempfile
job["tmp"] = tempfile.mkdtemp(dir=job["tmpdir"])
report(measure(run, {}))
"""


def suite_interrupt(work, limit):
    ib = mod("interrupt_bench")
    lp = mod("_long_pdf")
    folder = str(work)

    def written(name, make):
        path = work / name
        if not path.exists():
            path.write_bytes(make())
        return path

    cases = []
    empty = written("empty-200000.pdf", lambda: lp.empty_pages_pdf(200000))
    cases += [("empty-200000", "empty", c, empty) for c in
              ("extract_text", "page_mediaboxes", "get_pages")]
    cases.append(("long-6000", "long", "extract_text",
                  written("long-6000.pdf", lambda: lp.long_pdf(6000))))
    cases.append(("long-6000-ruled", "long", "tables",
                  written("long-6000-ruled.pdf", lambda: lp.long_pdf(6000, ruled=True))))
    cases.append(("wait-1000000", "wait", "page_mediaboxes_waiting",
                  written("empty-1000000.pdf", lambda: lp.empty_pages_pdf(1000000))))
    cases.append(("images-20000", "images", "extract_pages_with_images",
                  written("images-20000.pdf", lambda: lp.images_page_pdf(20000))))
    lists = Path(ib.make_lists(folder, 2000))
    cases += [("lists-2000", "lists", c, lists) for c in ("extract_text", "extract_pages")]
    widths = work / "widths-400x4000.pdf"
    if not widths.exists():
        widths = Path(ib.make_widths(folder))
    cases += [("widths-400x4000", "widths", c, widths)
              for c in ("extract_text", "tables", "process_page")]
    cases.append(("busy-10000000", "busy", "process_page",
                  written("busy-10000000.pdf", lambda: lp.busy_page_pdf(10_000_000))))
    zeros = Path(ib.make_zeros(folder, 1024))
    cases += [("zeros-1GiB", "zeros", c, zeros) for c in ("open", "open_from_path")]
    book = Path(ib.DATA) / "book17k.pdf"
    if book.exists():
        cases += [("book17k", "book", c, book) for c in ("extract_pages", "process_pages")]
    return [(f"interrupt|{name}|{call}", path, INTERRUPT_CHILD,
             {"shape": shape, "call": call, "path": str(path), "limit": limit,
              "tmpdir": str(work)})
            for name, shape, call, path in cases]


# Shapes the issue texts name that no bench writes.
def _marked_plain(n):
    """One page of n marked runs, each naming a list << /MCID i >> of its own."""
    nm = mod("named_many_bench")
    content = b"BT /F1 10 Tf " + b"".join(
        b"/Span /P%d BDC 1 0 0 1 %d %d Tm (a) Tj EMC\n" % (i, 10 + i % 50 * 11,
                                                          20 + i // 50 % 70 * 11)
        for i in range(n)) + b"ET"
    names = b" ".join(b"/P%d %d 0 R" % (i, 7 + i) for i in range(n))
    return nm.write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] "
        b"/Resources << /Font << /F1 5 0 R >> /Properties 6 0 R >> /Contents 4 0 R >>",
        nm.flate(b"", content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< " + names + b" >>",
    ] + [b"<< /MCID %d >>" % i for i in range(n)])


def _shading_names(n, pattern):
    """One page naming one axial shading (its function a sampled stream by reference) under n
    resource names, each drawn once: by `sh`, or (pattern) through n pattern names of one
    shading pattern filling a square."""
    nm = mod("named_many_bench")
    samples = nm.flate(b"/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [65536] "
                       b"/BitsPerSample 8", bytes(range(256)) * 256)
    shading = b"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 10 0] /Function 6 0 R >>"
    if pattern:
        names = b" ".join(b"/P%d 7 0 R" % i for i in range(n))
        content = b"".join(b"/Pattern cs /P%d scn %d %d 5 5 re f\n" % (i, i % 100 * 6, i // 100 % 130 * 6)
                           for i in range(n))
        res = b"/Pattern << " + names + b" >>"
    else:
        names = b" ".join(b"/S%d 5 0 R" % i for i in range(n))
        content = b"".join(b"q 1 0 0 1 %d %d cm /S%d sh Q\n" % (i % 100 * 6, i // 100 % 130 * 6, i)
                           for i in range(n))
        res = b"/Shading << " + names + b" >>"
    return nm.write_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << " + res
        + b" >> /Contents 4 0 R >>",
        nm.flate(b"", content),
        shading,
        samples,
        b"<< /PatternType 2 /Shading 5 0 R >>",
    ])


def suite_issues(work, limit):
    nm, fm = mod("named_many_bench"), mod("font_named_many_bench")
    out = []
    plain = {
        "marked-plain-40000": lambda: _marked_plain(40000),
        "shading-names-20000": lambda: _shading_names(20000, False),
        "pattern-names-20000": lambda: _shading_names(20000, True),
    }
    packed = {
        "w-parts-100-200": lambda: fm.w_parts(200, runs=100),
        "cap-70": fm.cap_file,
    }
    for name, make in plain.items():
        path = work / f"{name}.pdf"
        if not path.exists():
            path.write_bytes(make())
        out.append((path, name))
    for name, make in packed.items():
        path = work / f"{name}.pdf"
        if not path.exists():
            fm.compress(make(), path)
        out.append((path, name))
    return _road_table_cells("issues", out, nm.CHILD, nm.ROADS, work, limit)


def suite_books(work, limit):
    """The books of the speed benches (text_bench, pages_bench, layout_roads_bench,
    file_input_bench, stream_bench): the book of fetch_book.sh and the paper joined 25 times, on
    the roads of named_many_bench."""
    tb, nm = mod("text_bench"), mod("named_many_bench")
    shapes = []
    for name, make in (("gnuplot", tb.book), ("paper-x25", tb.generated_document)):
        try:
            path = make()
        except Exception as e:  # no book to be had: said, not measured
            print(f"books: {name} not made ({e})")
            continue
        if path and Path(path).is_file():
            shapes.append((Path(path), name))
    return _road_table_cells("books", shapes, nm.CHILD, nm.ROADS, work, limit)


# The shared corpus, folder by folder: the roads of the speed benches (text_bench,
# pages_bench, layout_roads_bench) over real files.
CORPUS_CHILD = r"""
import glob, io, os, tempfile
import _quarnel as q
files = sorted(f for f in glob.glob(job["path"] + "/**/*", recursive=True)
               if f.lower().endswith(".pdf"))
datas = [open(f, "rb").read() for f in files]
tmp = tempfile.mkdtemp(dir=job["tmp"])

def each(call):
    n = 0
    for d in datas:
        try:
            n += call(d) or 0
        except Exception:
            pass
    return n

def walk(pages):
    n, stack = 0, list(pages)
    while stack:
        item = stack.pop()
        n += 1
        if hasattr(item, "__iter__") and not isinstance(item, (str, bytes)):
            stack.extend(item)
    return n

def convert(cls, d):
    f = io.BytesIO()
    c = cls(None, f)
    for p in q.extract_pages(d):
        c._receive_layout(p)
    c.close()
    return len(f.getvalue())

def tables(d):
    doc = q.PDFDocument(d)
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in doc.page_mediaboxes()]
    return len(repr(q.extract_tables_from_document(doc, geoms)))

def values(d):
    doc = q.PDFDocument(d)
    return sum(len(p.attrs) + len(p.annots or ()) + len(p.resources or ())
               for p in doc.get_pages())

def objects(d):
    doc = q.PDFDocument(d)
    n = 0
    for i in range(1, 5000):
        try:
            doc.getobj(i)
            n += 1
        except Exception:
            if i > 50 and n == 0:
                break
    return n

ROADS = {
    "text": lambda: each(lambda d: len(q.extract_text(d))),
    "pages": lambda: each(lambda d: walk(q.extract_pages(d))),
    "images": lambda: each(lambda d: walk(q.extract_pages_with_images(d, tmp))),
    "tables": lambda: each(tables),
    "html": lambda: each(lambda d: convert(q.HTMLConverter, d)),
    "xml": lambda: each(lambda d: convert(q.XMLConverter, d)),
    "values": lambda: each(values),
    "getobj": lambda: each(objects),
}
report(measure(ROADS[job["road"]], {}))
"""
CORPUS_ROADS = ["text", "pages", "images", "tables", "html", "xml", "values", "getobj"]


def suite_corpus(work, limit):
    root = Path("/work/shared/corpus")
    out = []
    for folder in sorted(p for p in root.iterdir() if p.is_dir()):
        for road in CORPUS_ROADS:
            out.append((f"corpus|{folder.name}|{road}", folder, CORPUS_CHILD,
                        {"path": str(folder), "road": road, "limit": limit, "tmp": str(work)}))
    return out


SUITES = {name[len("suite_"):]: f for name, f in globals().items() if name.startswith("suite_")}


# ---- running

def label(python):
    parts = Path(python).parts
    return parts[parts.index(".venv") - 1] if ".venv" in parts else python


def callgrind(python, body, job, timeout, outfile):
    """Instructions of a child (whole process) under callgrind, or None."""
    import _child
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={outfile}",
           python, "-I", "-c", _child.PRELUDE + body, json.dumps(job)]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, cwd="/")
    except subprocess.TimeoutExpired:
        return {"error": "timeout"}
    total = None
    for line in p.stderr.splitlines():
        if "Collected :" in line:
            total = int(line.split(":")[-1].strip())
    res = None
    for line in reversed(p.stdout.splitlines()):
        if line.startswith("RESULT "):
            res = json.loads(line[len("RESULT "):])
            break
    return {"ir": total, "child": res, "rc": p.returncode}


# A child that opens the file as the road's would and stops: the instructions of the start.
BASELINE_BODY = r"""
import _quarnel
data = open(job["path"], "rb").read() if __import__("os").path.isfile(job["path"]) else b""
report({"cpu": 0.0, "peak_mib": 0.0})
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("--python", action="append", required=True)
    r.add_argument("--bench-dir", default=str(HERE))
    r.add_argument("--suites", default=",".join(SUITES))
    r.add_argument("--cells", help="a file of cell ids (one a line): only these")
    r.add_argument("--repeat", type=int, default=1)
    r.add_argument("--jobs", type=int, default=3, help="cells run at once (each runs its builds "
                   "one after another)")
    r.add_argument("--timeout", type=float, default=30)
    r.add_argument("--limit-gib", type=float, default=7)
    r.add_argument("--work", default=None)
    r.add_argument("--out", required=True)
    r.add_argument("--callgrind", action="store_true")
    r.add_argument("--scale-from", help="an earlier results file of the last build: each "
                   "cell's timeout becomes 3 times that build's CPU there plus 10 s (at least "
                   "10 s), since an older build slower than that cannot be the faster one")
    r.add_argument("--min-cpu", type=float, default=0,
                   help="with --scale-from: only cells whose CPU there is at least this")
    r.add_argument("--write-only", action="store_true", help="write the shapes, run nothing")
    t = sub.add_parser("table")
    t.add_argument("results", nargs="+")
    t.add_argument("--over", type=float, default=None)
    t.add_argument("--write", default=None, help="where --over writes the cell ids")
    t.add_argument("--all", action="store_true", help="every cell, not only those past --over")
    t.add_argument("--new", help="the label of the new build (default: the last one met)")
    t.add_argument("--order", help="the builds' labels in the order to show, comma-separated")
    args = ap.parse_args()
    if args.cmd == "table":
        return table(args)

    bench_dir = load(args.bench_dir)
    sys.path.append(str(HERE))  # _child of this checkout when the other has none
    pythons = [os.path.abspath(p) for p in args.python]
    work = Path(args.work or tempfile.mkdtemp(prefix="compare-builds-"))
    limit = int(args.limit_gib * (1 << 30))
    wanted = None
    if args.cells:
        wanted = {line.strip() for line in open(args.cells) if line.strip()}
    cells = []
    for suite in args.suites.split(","):
        if wanted is not None and not any(w.startswith(suite + "|") for w in wanted):
            continue
        folder = work / suite
        folder.mkdir(parents=True, exist_ok=True)
        t0 = time.time()
        got = SUITES[suite](folder, limit)
        got = [c for c in got if wanted is None or c[0] in wanted]
        print(f"{suite}: {len(got)} cells ({time.time() - t0:.0f} s to write)", flush=True)
        cells += got
    if args.write_only:
        return
    timeouts = {}
    if args.scale_from:
        seen = {}
        for line in open(args.scale_from):
            rec = json.loads(line)
            if rec.get("cpu") is not None and not rec.get("error"):
                seen.setdefault(rec["cell"], []).append(rec["cpu"])
            elif (rec.get("error") or "").startswith("timeout"):
                seen.setdefault(rec["cell"], []).append(args.timeout)
        for cid, cpus in seen.items():
            timeouts[cid] = max(10.0, 3 * statistics.median(cpus) + 10)
        cells = [c for c in cells if c[0] in seen and statistics.median(seen[c[0]]) >= args.min_cpu]
        print(f"{len(cells)} cells past {args.min_cpu} s in {args.scale_from}", flush=True)
    import _child
    lock = threading.Lock()
    out = open(args.out, "a")
    bases, base_made, base_ir = {}, set(), {}  # the baseline child once per build and file

    def task(item):
        (cid, path, body, job), rnd = item
        order = list(enumerate(pythons))
        k = rnd % len(order)
        order = order[k:] + order[:k]
        for i, py in order:
            if args.callgrind:
                cg = work / "callgrind"
                cg.mkdir(exist_ok=True)
                name = cid.replace("|", "_").replace("/", "-")
                res = callgrind(py, body, job, args.timeout * 40, cg / f"{name}.{i}.out")
                key = (i, str(job.get("path")))
                with lock:
                    base_event = bases.setdefault(key, threading.Event())
                    first = key not in base_made
                    base_made.add(key)
                if first:
                    base = callgrind(py, BASELINE_BODY, job, args.timeout * 40,
                                     cg / f"{name}.{i}.base.out")
                    base_ir[key] = base.get("ir")
                    base_event.set()
                base_event.wait()
                res["base_ir"] = base_ir.get(key)
                rec = {"cell": cid, "build": label(py), "i": i, "round": rnd, "callgrind": res}
            else:
                res = _child.run(py, body, job, timeouts.get(cid, args.timeout))
                rec = {"cell": cid, "build": label(py), "i": i, "round": rnd,
                       "cpu": res.get("cpu"), "peak_mib": res.get("peak_mib"),
                       "error": res.get("error"), "t": time.time(),
                       "load": os.getloadavg()[0]}
            with lock:
                out.write(json.dumps(rec) + "\n")
                out.flush()

    items = [(c, rnd) for rnd in range(1 if args.callgrind else args.repeat) for c in cells]
    done = [0]

    def counted(item):
        task(item)
        with lock:
            done[0] += 1
            if done[0] % 25 == 0:
                print(f"  {done[0]}/{len(items)} at {time.strftime('%H:%M:%S')}", flush=True)

    with ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(counted, items))
    print(f"done: {len(items)} tasks, files in {work}")


def table(args):
    runs = {}
    ir = {}
    builds = []
    for f in args.results:
        for line in open(f):
            rec = json.loads(line)
            b = rec["build"]
            if b not in builds:
                builds.append(b)
            if "callgrind" in rec:
                c = rec["callgrind"]
                if c.get("ir") and c.get("base_ir"):
                    ir[rec["cell"], b] = c["ir"] - c["base_ir"]
                continue
            runs.setdefault(rec["cell"], {}).setdefault(b, []).append(rec)
    if args.order:
        builds = args.order.split(",")
    if args.new:
        builds = [b for b in builds if b != args.new] + [args.new]
    new = builds[-1]
    over = []
    print("cell".ljust(62) + "".join(f"{b:>14}" for b in builds) + "   ratio  n")
    for cell in sorted(runs):
        med = {}
        errs = {}
        for b, rs in runs[cell].items():
            good = [r["cpu"] for r in rs if r.get("cpu") is not None and not r.get("error")]
            if good:
                med[b] = statistics.median(good)
            else:
                errs[b] = (rs[0].get("error") or "?")[:12]
        olds = [med[b] for b in builds[:-1] if b in med]
        ratio = None
        if new in med and olds:
            ratio = max(med[new], 0.05) / max(min(olds), 0.05)
        elif new not in med and olds and errs.get(new, "").startswith("timeout"):
            ratio = float("inf")
        flag = ratio is not None and args.over is not None and ratio > args.over
        if flag:
            over.append(cell)
        if args.all or flag or args.over is None:
            n = min(len(v) for v in runs[cell].values())
            cells = "".join(f"{med[b]:14.3f}" if b in med else f"{errs.get(b, '-'):>14}"
                            for b in builds)
            text = f"{ratio:8.2f}" if ratio is not None else "       -"
            irs = [ir.get((cell, b)) for b in builds]
            extra = ""
            if irs[-1] and any(irs[:-1]):
                best = min(x for x in irs[:-1] if x)
                extra = f"  Ir {irs[-1] / 1e6:.0f}M/{best / 1e6:.0f}M = {irs[-1] / best:.2f}"
            print(f"{cell[:62]:62}{cells}{text} {n:2d}{extra}")
    print(f"\n{len(runs)} cells; {len(over)} past {args.over}")
    if args.write:
        Path(args.write).write_text("".join(c + "\n" for c in over))


if __name__ == "__main__":
    main()
