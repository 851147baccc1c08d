"""Pages and form XObjects that share one large /Resources dictionary: what extract_text,
extract_pages, get_pages and page.resources cost on them, against control books whose pages each
have a small dictionary of their own, and against PyMuPDF (all pages' get_text()) and pdftotext
on the same files in the same run. Books (bench/make_shared_resources.py, written on first use
into bench/data/shared_resources/): forms-N (one page, N forms sharing the page's resources),
images-shared-10000 / images-own-10000, fonts-shared-2000 / fonts-own-2000, and (--books
inherited) pages inheriting one dictionary written in the page tree against the same book with
the dictionary by reference: images-inherited-10000 / images-shared-10000, big-inherited-N /
big-ref-N (a dictionary of 200,000 numbers), big-inherited-objstm-2000 (object streams), plus
every page's `attrs` held on images-shared-2000 and fonts-shared-2000.

    python3 bench/shared_resources_bench.py --python ../before/.venv/bin/python \\
        --python .venv/bin/python [--sizes 1000,2300,5000] [--books images,fonts] \\
        [--timeout 300] [--limit-gib 12] [--mupdf-python PATH]

Every measurement runs in a fresh child process: CPU is the child's user+sys over the call
(worker threads included), wall its elapsed time, and peak the growth of the child's peak
resident set over the call (VmHWM after, less VmRSS before, the peak reset just before the
call). A measurement that runs past --timeout prints "timeout"; each child's address space is
capped at --limit-gib so that a build which copies the shared dictionary for every page fails
instead of taking the machine. Two interpreters are labelled before and after (--label to name
them otherwise); the texts of extract_text are compared between them by length and sha256.
Ratios: our extract_text CPU over PyMuPDF's and pdftotext's (below 1: quarnel uses less), on a
shared book its extract_text CPU over its control book's (near 1: sharing costs nothing), and
each interpreter's over the first one's. On an inherited book, "goal" checks its CPU against
twice its by-reference book's plus 0.5 s. "pages whose XObject lists all" counts the resources
dictionaries that came back whole: a build that runs out of memory part-way has been seen to
return empty ones instead of raising.
"""
import argparse
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import _child  # noqa: E402
import make_shared_resources as books  # noqa: E402

MUPDF_VENV = HERE / "data" / "venv-pymupdf"
RESOURCE_PAGES_SMALL = 3000
CONTROL = {"images-shared-10000.pdf": "images-own-10000.pdf",
           "fonts-shared-2000.pdf": "fonts-own-2000.pdf",
           "images-inherited-10000.pdf": "images-shared-10000.pdf",
           "big-inherited-400.pdf": "big-ref-400.pdf",
           "big-inherited-2000.pdf": "big-ref-2000.pdf",
           "big-inherited-objstm-2000.pdf": "big-ref-2000.pdf",
           "mediabox-inherited-2000.pdf": "mediabox-small-2000.pdf"}

CHILD = r"""
import gc, hashlib
kind, path = job["kind"], job["path"]
if kind == "mupdf":
    import pymupdf
else:
    import _quarnel

out, keep = {}, []
data = open(path, "rb").read()

def call():
    if kind == "text":
        text = _quarnel.extract_text(data)
        keep.append(text)
        out["chars"] = len(text)
        out["sha"] = hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()
    elif kind == "pages":
        pages = _quarnel.extract_pages(data)
        keep.append(pages)
        out["items"] = len(list(pages[0]))
    elif kind == "walk":
        n, stack = 0, []
        for page in _quarnel.extract_pages(data):
            stack.append(page)
            while stack:
                item = stack.pop()
                n += 1
                if hasattr(item, "__iter__"):
                    stack.extend(item)
        out["items"] = n
    elif kind in ("get_pages", "resources", "attrs"):
        doc = _quarnel.PDFDocument.from_path(path)
        pages = doc.get_pages()
        keep.append((doc, pages))
        out["pages"] = len(pages)
        if kind == "resources":
            c = cpu()
            res = [p.resources for p in pages[:job.get("count") or len(pages)]]
            keep.append(res)
            out["step_cpu"] = cpu() - c
            out["held"] = len(res)
            out["names"] = len(res[0].get("XObject") or ())
        elif kind == "attrs":
            c = cpu()
            attrs = [p.attrs for p in pages]
            keep.append(attrs)
            out["step_cpu"] = cpu() - c
            out["held"] = len(attrs)
            out["dicts"] = len({id(a.get("Resources")) for a in attrs})
    elif kind == "annots":
        doc = _quarnel.PDFDocument.from_path(path)
        pages = doc.get_pages()
        annots = [p.annots for p in pages]
        keep.append((doc, pages, annots))
        out["held"] = len(annots)
        out["annots"] = sum(len(a) for a in annots)
        out["lists"] = len({id(x) for a in annots for x in a})
    elif kind == "each":
        # Page by page, keeping nothing but the document: what stays afterwards is what the
        # document keeps of values nobody holds.
        doc = _quarnel.PDFDocument.from_path(path)
        keep.append(doc)
        names = job["values"]
        gc.collect()
        blocks, rss = sys.getallocatedblocks(), status()["VmRSS"]
        n = 0
        for i in range(len(doc.get_pages())):
            page = doc.get_page(i)
            for name in names:
                value = getattr(page, name)
                n += len(value)
            del page, value
        gc.collect()
        out["pages"], out["values"] = len(doc.get_pages()), n
        out["held_blocks"] = sys.getallocatedblocks() - blocks
        out["held_mib"] = (status()["VmRSS"] - rss) / 1048576
    elif kind == "mupdf":
        n = 0
        with pymupdf.open(path) as doc:
            for page in doc:
                n += len(page.get_text())
        out["chars"] = n

gc.collect()
measure(call, out)
if kind == "resources" and "error" not in out:
    # A build that runs out of memory part-way may hand back empty dictionaries rather than
    # raise, which must not pass for a result; counting allocates next to nothing.
    try:
        res = keep[-1]
        full = max(len(r.get("XObject") or ()) for r in res)
        out["complete"] = sum(1 for r in res if len(r.get("XObject") or ()) == full)
    except MemoryError:
        out["complete"] = None
report(out)
"""


def run_pdftotext(path, timeout, limit):
    """CPU from RUSAGE_CHILDREN around the one child, so it is pdftotext's own. pdftotext too
    grows by gigabytes on the shared books, hence the same cap as ours."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    w = time.perf_counter()
    try:
        p = subprocess.run(["pdftotext", "-q", str(path), "-"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout, preexec_fn=cap)
    except subprocess.TimeoutExpired:
        return {"timeout": True}
    w = time.perf_counter() - w
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = {"cpu": (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime), "wall": w}
    if p.returncode:
        out["error"] = f"exit {p.returncode}"
    return out


def mupdf_python():
    py = MUPDF_VENV / "bin" / "python"
    if not py.exists():
        subprocess.run([sys.executable, "-m", "venv", str(MUPDF_VENV)], check=True)
        subprocess.run([str(py), "-m", "pip", "install", "-q", "pymupdf"], check=True)
    return str(py)


def cell(r, peak=True):
    if r is None:
        return "-"
    if r.get("timeout"):
        return "timeout"
    if "error" in r:
        kind = r["error"].split(":")[0][:40]
        if "cpu" in r:  # raised: how far it got says as much as the error
            return f"{kind} after {r['cpu']:.1f} s, {r['peak_mib']:+.0f} MiB"
        return "error: " + kind
    s = f"{r['cpu']:8.3f} {r['wall']:8.3f}"
    return s + (f" {r['peak_mib']:+9.1f}" if peak and "peak_mib" in r else "")


def complete(r):
    if not ok(r):
        return "-"
    if r.get("complete") is None:
        return "not counted (out of memory)"
    n = f"{r['complete']} of {r['held']}"
    return n if r["complete"] == r["held"] else n + " INCOMPLETE"


def ok(r):
    return r is not None and not r.get("timeout") and "error" not in r


def ratio(a, b):
    return f"{a['cpu'] / b['cpu']:.2f}" if ok(a) and ok(b) and b["cpu"] > 0 else "-"


def measurements(name):
    """(key, kind, extra job, row title) of what is measured on book `name`."""
    rows = [("text", "text", {}, "extract_text(data)")]
    if name.startswith("forms-"):
        rows.append(("pages", "pages", {}, "extract_pages(data)"))
    if name.startswith("big-"):
        rows.append(("walk", "walk", {}, "extract_pages(data) walked"))
        rows.append(("get_pages", "get_pages", {}, "from_path + get_pages()"))
    if name.startswith("images-"):
        rows.append(("get_pages", "get_pages", {}, "from_path + get_pages()"))
        if name.startswith("images-shared-10000"):
            rows.append(("res_small", "resources", {"count": RESOURCE_PAGES_SMALL},
                         f"+ resources of {RESOURCE_PAGES_SMALL} pages held"))
        rows.append(("res_all", "resources", {}, "+ resources of all pages held"))
    if name.startswith(("big-", "images-inherited", "images-shared-2000", "fonts-shared",
                        "group-", "mediabox-")):
        rows.append(("attrs", "attrs", {}, "+ attrs of all pages held"))
    if name.startswith("mediabox-"):
        rows.append(("get_pages", "get_pages", {}, "from_path + get_pages()"))
    if name.startswith("annots-"):
        rows.append(("annots", "annots", {}, "+ annots of all pages held"))
    if name.startswith("widths-"):
        rows.append(("each", "each", {"values": ["attrs"]}, "attrs page by page, none kept"))
    if name.startswith("bigres-"):
        rows.append(("each", "each", {"values": ["resources"]}, "resources page by page"))
    if name.startswith("book-"):
        rows.append(("each", "each", {"values": ["attrs", "resources", "annots"]},
                     "attrs, resources, annots page by page"))
    return rows


def print_book(name, labels, results, peers, width):
    path = books.OUT / name
    print(f"\n== {name}  ({path.stat().st_size / 1048576:.2f} MiB)")
    print((f"{'':38}" + "".join(f"{label + ': cpu s   wall s  peak MiB':<{width}}"
                                for label in labels)).rstrip())

    def row(title, values):
        print((f"  {title:36}" + "".join(f"{v:<{width}}" for v in values)).rstrip())

    for key, _, _, title in measurements(name):
        rs = [results[label].get(key) for label in labels]
        row(title, [cell(r) for r in rs])
        if key == "text":
            row("  text: chars, sha256", [f"{r['chars']} {r['sha'][:16]}" if ok(r) else "-" for r in rs])
        elif key == "pages":
            # Fewer items than forms: the page reached the library's cap of characters a page.
            forms = name[len("forms-"):-len(".pdf")]
            row("  layout items on the page", [f"{r['items']} of {forms}" if ok(r) else "-"
                                               for r in rs])
        elif key == "walk":
            row("  layout items", [str(r["items"]) if ok(r) else "-" for r in rs])
        elif key == "get_pages":
            row("  pages", [str(r["pages"]) if ok(r) else "-" for r in rs])
        elif key == "annots":
            row("  annotations, distinct objects", [f"{r['annots']}, {r['lists']}" if ok(r) else "-"
                                                    for r in rs])
        elif key == "each":
            row("  held after: blocks, MiB", [f"{r['held_blocks']}, {r['held_mib']:.1f}" if ok(r)
                                              else "-" for r in rs])
            row("  values read", [str(r["values"]) if ok(r) else "-" for r in rs])
        elif key == "attrs":
            row("  attrs step cpu s", [f"{r['step_cpu']:.3f}" if ok(r) else "-" for r in rs])
            row('  distinct attrs["Resources"]', [str(r["dicts"]) if ok(r) else "-" for r in rs])
        elif key.startswith("res_"):
            row("  resources step cpu s", [f"{r['step_cpu']:.3f}" if ok(r) else "-" for r in rs])
            row('  len(res[0]["XObject"])', [str(r["names"]) if ok(r) else "-" for r in rs])
            row("  pages whose XObject lists all", [complete(r) for r in rs])
    m, t = peers["mupdf"], peers["pdftotext"]
    row("PyMuPDF get_text(), all pages", [cell(m)])
    row("pdftotext file - (no peak)", [cell(t, peak=False)])
    row("ratio extract_text cpu / PyMuPDF", [ratio(results[label].get("text"), m) for label in labels])
    row("ratio extract_text cpu / pdftotext", [ratio(results[label].get("text"), t) for label in labels])
    if name in CONTROL:
        ctl = CONTROL[name]
        print(f"  control book: {ctl}")
        for key, _, _, title in measurements(name):
            base = [results[label].get(("control", ctl, key)) for label in labels]
            if not any(ok(b) for b in base):
                continue
            mine = [results[label].get(key) for label in labels]
            row(f"ratio {key} cpu / control's",
                [ratio(a, b) for a, b in zip(mine, base)])
            if "inherited" in name and key in ("text", "walk"):
                row("  goal: <= 2 x by reference + 0.5 s",
                    ["met" if ok(a) and ok(b) and a["cpu"] <= 2 * b["cpu"] + 0.5 else "NOT MET"
                     for a, b in zip(mine, base)])
            if name.startswith("mediabox-") and key == "get_pages":
                row("  goal: get_pages() <= 1 s",
                    ["met" if ok(a) and a["cpu"] <= 1 else "NOT MET" for a in mine])
    texts = [results[label].get("text") for label in labels]
    if len(labels) > 1:
        row(f"ratio extract_text cpu / {labels[0]}'s", [ratio(r, texts[0]) for r in texts])
        if all(ok(r) for r in texts):
            same = len({(r["chars"], r["sha"]) for r in texts}) == 1
            print(f"  texts of {' and '.join(labels)}: {'identical' if same else 'DIFFERENT'}")
        else:
            print(f"  texts of {' and '.join(labels)}: not compared (a run did not finish)")


def default_label(i, python, n):
    p = str(python)
    if "/before/" in p:
        return "before"
    if "/main/" in p and n > 1:
        return "after"
    return ["before", "after"][i] if n == 2 else f"py{i + 1}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", action="append", help="an interpreter with _quarnel (repeatable)")
    ap.add_argument("--label", action="append", help="a name for each --python, in order")
    ap.add_argument("--sizes", default="1000,2300,5000,20000", help="form counts of the forms books")
    ap.add_argument("--books", default="forms,images,fonts,inherited,values",
                    help="which kinds of book: forms, images, fonts, inherited, values "
                    "(comma-separated)")
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds a measurement may take")
    ap.add_argument("--limit-gib", type=float, default=12.0, help="address space of each child")
    ap.add_argument("--mupdf-python", help="an interpreter with pymupdf (default: made on first "
                    "use in bench/data/venv-pymupdf)")
    args = ap.parse_args()
    # Absolute, as children run from "/"; not resolved, which would step out of the venv.
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    labels = args.label or [default_label(i, p, len(pythons)) for i, p in enumerate(pythons)]
    if len(labels) != len(pythons) or len(set(labels)) != len(labels):
        ap.error("give one distinct --label for each --python")
    kinds = set(args.books.split(","))
    names = []
    if "forms" in kinds:
        names += [f"forms-{int(n)}.pdf" for n in args.sizes.split(",") if n]
    if "images" in kinds:
        names += ["images-own-10000.pdf", "images-shared-10000.pdf"]
    if "fonts" in kinds:
        names += ["fonts-own-2000.pdf", "fonts-shared-2000.pdf"]
    if "inherited" in kinds:
        # Each by-reference book before the inherited ones that divide by it.
        if "images" not in kinds:
            names += ["images-shared-10000.pdf"]
        names += ["images-inherited-10000.pdf", "images-shared-2000.pdf"]
        for n in books.BIG_PAGES:
            names += [f"big-ref-{n}.pdf", f"big-inherited-{n}.pdf"]
        names += ["big-inherited-objstm-2000.pdf"]
    if "values" in kinds:
        names += ["widths-own-1000.pdf", "bigres-own-300.pdf", "annots-shared-2000.pdf",
                  "annots-own-2000.pdf", "group-shared-2000.pdf", "mediabox-small-2000.pdf",
                  "mediabox-inherited-2000.pdf", "book-paper-x40.pdf"]
    mupdf = os.path.abspath(args.mupdf_python) if args.mupdf_python else mupdf_python()
    limit = int(args.limit_gib * (1 << 30))

    for label, py in zip(labels, pythons):
        v = subprocess.run([py, "-I", "-c", "import _quarnel; print(_quarnel.__version__, "
                            "_quarnel.__file__)"], capture_output=True, text=True, cwd="/")
        print(f"{label}: {py}: _quarnel {v.stdout.strip() or 'NOT IMPORTABLE: ' + v.stderr.strip()[-200:]}")
    print(f"PyMuPDF: {mupdf}; {os.cpu_count()} cores, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}; timeout {args.timeout:g} s, "
          f"address space {args.limit_gib:g} GiB a child")
    width = max(40, max(len(l) for l in labels) + 34)

    results = {label: {} for label in labels}
    for name in names:
        path = books.ensure(name)
        for label, py in zip(labels, pythons):
            for key, kind, extra, _ in measurements(name):
                job = {"kind": kind, "path": str(path), "limit": limit, **extra}
                results[label][key] = _child.run(py, CHILD, job, args.timeout)
            # Kept past this book: the books measured next divide by it.
            if name in CONTROL.values():
                for key, value in list(results[label].items()):
                    if isinstance(key, str):
                        results[label][("control", name, key)] = value
        peers = {"mupdf": _child.run(mupdf, CHILD, {"kind": "mupdf", "path": str(path),
                                                    "limit": limit}, args.timeout),
                 "pdftotext": run_pdftotext(path, args.timeout, limit)}
        print_book(name, labels, results, peers, width)
        sys.stdout.flush()
        for label in labels:
            results[label] = {k: v for k, v in results[label].items() if isinstance(k, tuple)}


if __name__ == "__main__":
    main()
