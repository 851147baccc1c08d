"""Share of laid-out images that export writes a file for, over the corpus and the image fixtures.

Every image the page road lays out (an LTImage) should come out as one file; this counts both,
by file kind, and lists the documents where files are missing.

    python bench/images_coverage.py [pdf or folder ...]
"""
import collections
import os
import sys
import tempfile

import _quarnel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from _paths import corpus_dir  # noqa: E402


def count_images(item):
    n = 0
    if type(item).__name__ == "LTImage":
        return 1
    try:
        children = list(item)
    except TypeError:
        return 0
    for c in children:
        n += count_images(c)
    return n


def pdfs(args):
    roots = args or [str(corpus_dir()), os.path.join(ROOT, "tests", "fixtures")]
    for r in roots:
        if os.path.isfile(r):
            yield r
            continue
        for d, _, files in sorted(os.walk(r)):
            for f in sorted(files):
                if f.lower().endswith(".pdf"):
                    yield os.path.join(d, f)


def passwords():
    """The corpus manifest's passwords by file path."""
    out = {}
    manifest = corpus_dir() / "MANIFEST.tsv"
    if manifest.is_file():
        rows = manifest.read_text(encoding="utf-8").splitlines()
        head = rows[0].split("\t")
        for row in rows[1:]:
            cols = dict(zip(head, row.split("\t")))
            if cols.get("password"):
                out[str(corpus_dir() / cols["file"])] = cols["password"]
    return out


def main():
    secrets = passwords()
    laid = written = 0
    kinds = collections.Counter()
    short = []
    failed = []
    for pdf in pdfs(sys.argv[1:]):
        with tempfile.TemporaryDirectory() as out:
            try:
                pages = _quarnel.extract_pages_with_images_from_path(pdf, out, password=secrets.get(pdf, ""))
            except Exception as e:  # noqa: BLE001 - a document that fails is listed, not fatal
                failed.append((pdf, str(e)[:100]))
                continue
            n = sum(count_images(p) for p in pages)
            files = os.listdir(out)
            for f in files:
                kinds[os.path.splitext(f)[1]] += 1
            laid += n
            written += min(len(files), n)
            if len(files) < n:
                short.append((pdf, n, len(files)))
    print(f"laid-out images: {laid}, with a file: {written}, share: {written / max(laid, 1):.4f}")
    print("files by kind:", dict(sorted(kinds.items())))
    for pdf, n, f in short:
        print(f"  missing {n - f} of {n}: {os.path.relpath(pdf, ROOT) if pdf.startswith(ROOT) else pdf}")
    for pdf, e in failed:
        print(f"  call failed: {pdf}: {e}")


if __name__ == "__main__":
    main()
