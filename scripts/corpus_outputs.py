"""Everything quarnel outputs for every corpus file and every committed fixture, written as plain
files so that two builds can be compared with `diff -r`:

    ../before/.venv/bin/python scripts/corpus_outputs.py /tmp/out-before  # an older worktree
    .venv/bin/python scripts/corpus_outputs.py /tmp/out-after
    diff -r /tmp/out-before /tmp/out-after

The interpreter running the script is the one whose _quarnel is used; --python-path DIR[:DIR...]
puts the folders first on sys.path instead: `--python-path build/py:python` takes the build
tree's _quarnel with the repository's pure-Python packages (vexolith) it imports. Inputs: every file of
the corpus manifest (with its password) and every *.pdf under tests/fixtures/ (the encrypted
fixtures with the user password their make scripts set). Each input gets a folder
OUTDIR/corpus/<file>/ or OUTDIR/fixtures/<file>/ holding:

    text.txt         extract_text
    layout.txt       extract_pages, one line per layout object, nested by indentation
    converters/      the XML, HTML, hOCR and text converters over all pages
    tables.json      extract_tables_from_document, one geometry per page from page_mediaboxes
    images/          listing.txt: name, size and sha256 of every file extract_pages_with_images
                     writes (files up to --keep-image-bytes, 64 KiB, are copied beside it)
    resources.txt    per page of get_pages(): the keys of page.resources, and the names under
                     Font and XObject
    pages.txt        per page of get_pages(): boxes, rotation and label
    values.txt       per page of get_pages(): the contents of attrs, resources and annots in
                     full (keys in order, references as ref(N), streams with their raw bytes'
                     sha256), each as its length and sha256
    status.txt       ok, timeout or how the child ended; stderr.txt when it printed anything

Every input runs in a child process of its own with a time limit (--timeout, 120 s); a call
that raises writes its exception's type and message where its output would be. Times go to
standard output only, so that they never show in the diff.
"""
import argparse
import csv
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python"))
from _paths import FIXTURES, corpus_dir  # noqa: E402

ADDRESS_LIMIT = 16 << 30

# The user passwords the fixtures' make scripts encrypt with (tests/fixtures/security/
# make_fixtures.sh, make_cf_name.py; fonts_real/make_fixtures.sh): without them these files
# would only ever show the wrong-password error.
_USER = "user"
FIXTURE_PASSWORDS = {
    **{f"security/{name}.pdf": _USER for name in (
        "r2-rc4-40", "r3-rc4-128", "r4-rc4", "r4-aes", "r4-aes-cleartext-metadata", "r5-aes256",
        "r6-aes256", "r6-aes256-cleartext-metadata", "r6-aes256-objstm", "r4-rc4-cf-name",
        "r6-cf-name")},
    "security/r6-aes256-nonascii.pdf": "pässwört",
    "security/r3-rc4-128-latin1.pdf": "hôtel",
    "security/r6-aes256-same-passwords.pdf": "same",
    "security/r6-aes256-bidi-password.pdf": "אabc",
    "security/r6-aes256-long-password.pdf": ("0123456789" * 20)[:127],
    "fonts_real/encrypted-aes256-habibi.pdf": "fontuser",
    "fonts_real/encrypted-rc4-cairo.pdf": "fontuser",
}


def inputs():
    """(key, path, password) of every input, corpus first."""
    out = []
    root = corpus_dir()
    manifest = root / "MANIFEST.tsv"
    if manifest.is_file():
        with manifest.open(newline="", encoding="utf-8") as f:
            for r in csv.DictReader(f, delimiter="\t"):
                out.append(("corpus/" + r["file"], root / r["file"], r.get("password") or ""))
    else:
        print(f"no corpus manifest at {manifest}", file=sys.stderr)
    for p in sorted(FIXTURES.rglob("*.pdf")):
        rel = p.relative_to(FIXTURES).as_posix()
        out.append(("fixtures/" + rel, p, FIXTURE_PASSWORDS.get(rel, "")))
    return out


# ---- one input, in the child -------------------------------------------------------------

def _num(x):
    x = round(float(x), 3)
    return 0.0 if x == 0 else x  # -0.0 and 0.0 alike


def fmt(v):
    """A stable, readable form of a value: floats to 3 decimals, names as /Name."""
    if v is None or isinstance(v, (bool, int, str)):
        return repr(v)
    if isinstance(v, float):
        return repr(_num(v))
    if isinstance(v, bytes):
        return repr(v)
    if isinstance(v, (list, tuple)):
        inner = ", ".join(fmt(x) for x in v)
        return f"[{inner}]" if isinstance(v, list) else f"({inner})"
    if isinstance(v, dict):
        return "{" + ", ".join(f"{fmt(k)}: {fmt(x)}" for k, x in v.items()) + "}"
    name = getattr(v, "name", None)
    if isinstance(name, bytes):
        return "/" + name.decode("latin-1")
    return f"<{type(v).__name__}>"


def err(exc):
    return f"error: {type(exc).__name__}: {exc}"


def write_text(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("utf-8", "surrogatepass"))


# What is written of each kind of layout object, beyond its class and box.
FIELDS = {
    "LTPage": ("pageid", "rotate"),
    "LTChar": ("text", "fontname", "size", "adv", "upright", "matrix", "ncs", "scs",
               "non_stroking_color", "stroking_color", "mcid", "tag"),
    "LTAnno": ("text",),
    "LTImage": ("name", "srcsize", "bits", "colorspace", "imagemask"),
    "LTFigure": ("name", "matrix"),
    "LTRect": ("linewidth", "stroke", "fill", "non_stroking_color", "stroking_color",
               "dashing_style", "original_path", "mcid", "tag"),
    "LTLine": ("linewidth", "stroke", "fill", "non_stroking_color", "stroking_color", "pts",
               "dashing_style", "original_path", "mcid", "tag"),
    "LTCurve": ("linewidth", "stroke", "fill", "evenodd", "non_stroking_color",
                "stroking_color", "pts", "dashing_style", "original_path", "mcid", "tag"),
}


def layout_lines(obj, depth, out):
    cls = type(obj).__name__
    parts = ["  " * depth + cls]
    try:
        if hasattr(obj, "bbox"):
            parts.append("bbox=" + fmt(tuple(obj.bbox)))
    except Exception as exc:
        parts.append("bbox=" + err(exc))
    for field in FIELDS.get(cls, ()):
        try:
            parts.append(f"{field}={fmt(getattr(obj, field))}")
        except Exception as exc:
            parts.append(f"{field}={err(exc)}")
    out.append(" ".join(parts))
    if cls != "LTAnno" and hasattr(obj, "__iter__"):
        try:
            for child in obj:
                layout_lines(child, depth + 1, out)
        except Exception as exc:
            out.append("  " * (depth + 1) + err(exc))


def dump_one(path, password, outdir, keep_image_bytes):
    import _quarnel

    data = Path(path).read_bytes()
    outdir = Path(outdir)

    try:
        text = _quarnel.extract_text(data, password=password)
    except Exception as exc:
        text = err(exc)
    write_text(outdir / "text.txt", text)

    pages = None
    try:
        pages = _quarnel.extract_pages(data, password=password)
        lines = []
        for page in pages:
            layout_lines(page, 0, lines)
        write_text(outdir / "layout.txt", "\n".join(lines) + "\n")
    except Exception as exc:
        write_text(outdir / "layout.txt", err(exc) + "\n")

    converters = [("out.xml", "XMLConverter"), ("out.html", "HTMLConverter"),
                  ("out.hocr", "HOCRConverter"), ("out.txt", "TextConverter")]
    for name, cname in converters:
        target = outdir / "converters" / name
        target.parent.mkdir(parents=True, exist_ok=True)
        try:
            if pages is None:
                raise RuntimeError("no pages: extract_pages failed")
            buf = io.BytesIO()
            conv = getattr(_quarnel, cname)(None, buf, codec="utf-8")
            for page in pages:
                conv._receive_layout(page)
            conv.close()
            target.write_bytes(buf.getvalue())
        except Exception as exc:
            write_text(target, err(exc) + "\n")

    doc = None
    try:
        doc = _quarnel.PDFDocument(data, password)
    except Exception as exc:
        doc_error = err(exc)

    try:
        if doc is None:
            raise RuntimeError("no document: " + doc_error)
        geometries, doctop = [], 0.0
        for mediabox in doc.page_mediaboxes():
            geometries.append({"page_bbox": mediabox, "mediabox": mediabox,
                               "initial_doctop": doctop, "force_crop": False})
            doctop += mediabox[3] - mediabox[1]
        tables = _quarnel.extract_tables_from_document(doc, geometries)
        write_text(outdir / "tables.json", json.dumps(tables, ensure_ascii=False, indent=1) + "\n")
    except Exception as exc:
        write_text(outdir / "tables.json", err(exc) + "\n")

    images = outdir / "images"
    images.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        listing = []
        try:
            img_pages = _quarnel.extract_pages_with_images(data, tmp, password=password)
            lines = []
            for page in img_pages:
                layout_lines(page, 0, lines)
            digest = hashlib.sha256("\n".join(lines).encode("utf-8", "surrogatepass")).hexdigest()
            listing.append(f"layout sha256 {digest} (same as layout.txt: "
                           f"{_same_layout(outdir, lines)})")
        except Exception as exc:
            listing.append(err(exc))
        for f in sorted(Path(tmp).rglob("*")):
            if f.is_file():
                blob = f.read_bytes()
                rel = f.relative_to(tmp).as_posix()
                listing.append(f"{rel}\t{len(blob)}\t{hashlib.sha256(blob).hexdigest()}")
                if len(blob) <= keep_image_bytes:
                    (images / rel).parent.mkdir(parents=True, exist_ok=True)
                    (images / rel).write_bytes(blob)
        write_text(images / "listing.txt", "\n".join(listing) + "\n")

    try:
        if doc is None:
            raise RuntimeError("no document: " + doc_error)
        res_lines, page_lines = [], []
        for i, page in enumerate(doc.get_pages()):
            try:
                res = page.resources
                line = [f"page {i}: keys {fmt(sorted(res.keys()))}"]
                for key in ("Font", "XObject"):
                    if key in res:
                        v = res[key]
                        names = sorted(v.keys()) if hasattr(v, "keys") else f"<{type(v).__name__}>"
                        line.append(f"  {key} {fmt(names)}")
                res_lines.append("\n".join(line))
            except Exception as exc:
                res_lines.append(f"page {i}: {err(exc)}")
            fields = []
            for field in ("pageid", "mediabox", "cropbox", "bleedbox", "trimbox", "artbox",
                          "rotate", "label"):
                try:
                    v = getattr(page, field)
                    fields.append(f"{field}={fmt(v)}")
                except Exception as exc:
                    fields.append(f"{field}={err(exc)}")
            page_lines.append(f"page {i}: " + " ".join(fields))
        write_text(outdir / "resources.txt", "\n".join(res_lines) + "\n")
        write_text(outdir / "pages.txt", "\n".join(page_lines) + "\n")
        # A document of its own, so that these values are made afresh.
        values = _values_lines(_quarnel.PDFDocument(data, password))
        write_text(outdir / "values.txt", "\n".join(values) + "\n")
    except Exception as exc:
        write_text(outdir / "resources.txt", err(exc) + "\n")
        write_text(outdir / "pages.txt", err(exc) + "\n")


def _value_text(value, out, depth=0):
    """A canonical text of a page value: dict keys in their order, references by number, streams
    by their attributes and raw bytes. Iterative enough for the nesting page values reach."""
    from vexolith.pdftypes import PDFObjRef
    import _quarnel
    if depth > 600:
        out.append("<deep>")
    elif isinstance(value, dict):
        out.append("{")
        for k, v in value.items():
            out.append(repr(k) + ":")
            _value_text(v, out, depth + 1)
            out.append(",")
        out.append("}")
    elif isinstance(value, list):
        out.append("[")
        for v in value:
            _value_text(v, out, depth + 1)
            out.append(",")
        out.append("]")
    elif isinstance(value, PDFObjRef):
        out.append(f"ref({value.objid})")
    elif isinstance(value, _quarnel.PDFStream):
        out.append("stream(")
        _value_text(value.attrs, out, depth + 1)
        out.append(hashlib.sha256(value.get_rawdata()).hexdigest()[:16] + ")")
    else:
        out.append(repr(value))


def _values_lines(doc):
    lines = []
    for i, page in enumerate(doc.get_pages()):
        for name in ("attrs", "resources", "annots"):
            try:
                parts = []
                _value_text(getattr(page, name), parts)
                blob = "".join(parts).encode("utf-8", "surrogatepass")
                lines.append(f"page {i} {name}: {len(blob)} {hashlib.sha256(blob).hexdigest()}")
            except Exception as exc:
                lines.append(f"page {i} {name}: {err(exc)}")
    return lines


def _same_layout(outdir, lines):
    try:
        return (outdir / "layout.txt").read_bytes() == ("\n".join(lines) + "\n").encode(
            "utf-8", "surrogatepass")
    except OSError:
        return False


def child_main(args):
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))
    if args.python_path:
        sys.path[:0] = [os.path.abspath(d) for d in args.python_path.split(os.pathsep) if d]
    try:
        dump_one(args.one, args.password, args.outdir, args.keep_image_bytes)
    except BaseException:
        traceback.print_exc()
        sys.exit(3)


# ---- the run, in the parent --------------------------------------------------------------

def run_one(key, path, password, outroot, args):
    outdir = outroot / key
    if outdir.exists():
        shutil.rmtree(outdir)
    outdir.mkdir(parents=True)
    cmd = [sys.executable, str(Path(__file__).resolve()), str(outdir), "--one", str(path),
           "--password", password, "--keep-image-bytes", str(args.keep_image_bytes)]
    if args.python_path:
        cmd += ["--python-path", args.python_path]
    start = time.perf_counter()
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=args.timeout, cwd="/")
        stderr = p.stderr
        if p.returncode == 0:
            status = "ok"
        elif p.returncode < 0:
            status = f"crashed: signal {-p.returncode}"
        else:
            status = f"failed: exit {p.returncode}"
    except subprocess.TimeoutExpired as exc:
        stderr = exc.stderr or b""
        status = f"timeout ({args.timeout:g} s)"
    took = time.perf_counter() - start
    (outdir / "status.txt").write_text(status + "\n")
    if stderr:
        (outdir / "stderr.txt").write_bytes(stderr)
    return status, took


def parent_main(args):
    outroot = Path(args.outdir).resolve()
    outroot.mkdir(parents=True, exist_ok=True)
    if args.python_path:  # children run from "/"
        args.python_path = os.pathsep.join(os.path.abspath(d) for d in
                                           args.python_path.split(os.pathsep) if d)
    probe = [sys.executable, "-c", "import os, sys; sys.path[:0] = [d for d in sys.argv[1]."
             "split(os.pathsep) if d]; import _quarnel; print(_quarnel.__version__, "
             "_quarnel.__file__)", args.python_path or ""]
    v = subprocess.run(probe, capture_output=True, text=True, cwd="/")
    if v.returncode:
        sys.exit(f"{sys.executable} cannot import _quarnel:\n{v.stderr}")
    print(f"{sys.executable}: _quarnel {v.stdout.strip()}", flush=True)
    todo = inputs()
    if args.only:
        todo = [t for t in todo if any(s in t[0] for s in args.only)]
    start = time.perf_counter()
    problems = []
    for n, (key, path, password) in enumerate(todo, 1):
        status, took = run_one(key, path, password, outroot, args)
        print(f"[{n}/{len(todo)}] {took:7.2f} s  {status:12}  {key}", flush=True)
        if status != "ok":
            problems.append((key, status))
    print(f"{len(todo)} inputs in {time.perf_counter() - start:.1f} s into {outroot}")
    for key, status in problems:
        print(f"  {status}: {key}")
    errors = subprocess.run(["grep", "-rlE", "(^|=)error: [A-Za-z_.]+: ", str(outroot)], capture_output=True,
                            text=True).stdout.split()
    if errors:
        print(f"{len(errors)} output files hold an exception instead of a result:")
        for e in sorted(errors):
            print("  " + os.path.relpath(e, outroot))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outdir")
    ap.add_argument("--python-path", help="folders (joined by %s) put first on sys.path to "
                    "find _quarnel" % os.pathsep.replace("%", "%%"))
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds an input may take")
    ap.add_argument("--keep-image-bytes", type=int, default=65536,
                    help="copy extracted images up to this many bytes into OUTDIR (larger ones "
                    "are listed by sha256 only)")
    ap.add_argument("--only", action="append", help="inputs whose key contains this text")
    ap.add_argument("--one", help=argparse.SUPPRESS)
    ap.add_argument("--password", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.one:
        child_main(args)
    else:
        parent_main(args)


if __name__ == "__main__":
    main()
