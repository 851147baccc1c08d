"""What the images road writes for every file of the shared corpus and of the test fixtures: files
and bytes per call, beside the input's size and the output bound the call is held to (the floor
plus a share of the input; see kMaxImageOutputBytesFloor in src/core/limits.hpp). Prints the
largest outputs and how far each stays from its bound.

    .venv/bin/python bench/image_output_scan.py [--corpus ../shared/corpus] [--top 10]
"""
import argparse
import csv
import os
import shutil
import sys
import tempfile
from pathlib import Path

import _quarnel as q

ROOT = Path(__file__).resolve().parent.parent
# The bounds of src/core/limits.hpp, for the ratios printed.
BYTES_FLOOR, BYTES_PER_INPUT = 256 << 20, 64
FILES_FLOOR, INPUT_PER_FILE = 10_000, 16


def passwords(corpus):
    out = {}
    manifest = corpus / "MANIFEST.tsv"
    if manifest.exists():
        with open(manifest, newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                out[str(corpus / row["file"])] = row.get("password") or ""
    return out


def scan(path, password, tmp):
    out = tempfile.mkdtemp(dir=tmp)
    try:
        q.extract_pages_with_images(open(path, "rb").read(), out, password=password)
        err = ""
    except Exception as e:  # a file the road refuses writes what it wrote before
        err = type(e).__name__
    files = [os.path.join(d, n) for d, _, ns in os.walk(out) for n in ns]
    written = sum(os.path.getsize(f) for f in files)
    shutil.rmtree(out, ignore_errors=True)
    return len(files), written, err


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    ap.add_argument("--top", type=int, default=10)
    args = ap.parse_args()
    corpus = Path(args.corpus)
    pw = passwords(corpus)
    paths = sorted(str(p) for p in corpus.rglob("*.pdf")) + sorted(
        str(p) for p in (ROOT / "tests" / "fixtures").rglob("*.pdf"))
    tmp = tempfile.mkdtemp(prefix="image-output-scan-")
    rows = []
    for p in paths:
        files, written, err = scan(p, pw.get(p, ""), tmp)
        size = os.path.getsize(p)
        byte_bound = BYTES_FLOOR + BYTES_PER_INPUT * size
        file_bound = FILES_FLOOR + size // INPUT_PER_FILE
        rows.append((written, files, size, byte_bound, file_bound, err, p))
    shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(rows)} files; by bytes written:")
    for written, files, size, bb, fb, err, p in sorted(rows, reverse=True)[:args.top]:
        print(f"  {written:>12,} B {files:>6} files  input {size:>10,} B  "
              f"{written / bb:7.2%} of the byte bound, {files / fb:7.2%} of the file bound  "
              f"{os.path.relpath(p, ROOT.parent)} {err}")
    print("by files written:")
    for written, files, size, bb, fb, err, p in sorted(rows, key=lambda r: r[1], reverse=True)[:args.top]:
        print(f"  {files:>6} files {written:>12,} B  {files / fb:7.2%} of the file bound  "
              f"{os.path.relpath(p, ROOT.parent)}")
    print(f"largest share of the byte bound: {max(r[0] / r[3] for r in rows):.3%}; "
          f"of the file bound: {max(r[1] / r[4] for r in rows):.3%}")


if __name__ == "__main__":
    sys.exit(main())
