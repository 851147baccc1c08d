"""Opening documents from paths: the time and peak memory of reading a file whole as it opens.

    python bench/file_input_bench.py make            # the files, in bench/data/file_input/
    python bench/file_input_bench.py run OP FILE     # one operation, for farm-bench to time

OP is `open` (PDFDocument.from_path and its page count) or `text` (extract_text_from_path).
The files: `book.pdf`, the benchmark book (bench/fetch_book.sh, 311 pages), and `big.pdf`, the
same book carrying a 200 MB attachment of random bytes that no page reads: what a file costs
when most of it is never looked at. Compare two builds by running each with its own module
first on the path, pair by pair:

    farm-bench -n 5 -- env PYTHONPATH=NEW .venv/bin/python bench/file_input_bench.py run text F \\
        --vs 'env PYTHONPATH=OLD .venv/bin/python bench/file_input_bench.py run text F'
"""
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE / "data" / "file_input"
ATTACHMENT_BYTES = 200 << 20


def make():
    OUT.mkdir(parents=True, exist_ok=True)
    book = subprocess.run(["bash", str(HERE / "fetch_book.sh")], check=True, text=True,
                          capture_output=True).stdout.strip()
    (OUT / "book.pdf").write_bytes(Path(book).read_bytes())
    blob = OUT / "attachment.bin"
    with open(blob, "wb") as f:
        for _ in range(ATTACHMENT_BYTES >> 20):
            f.write(os.urandom(1 << 20))
    subprocess.run(["qpdf", str(OUT / "book.pdf"), "--add-attachment", str(blob), "--",
                    str(OUT / "big.pdf")], check=True)
    blob.unlink()
    for name in ("book.pdf", "big.pdf"):
        print(f"{OUT / name}: {(OUT / name).stat().st_size / 1e6:.1f} MB")


def run(op, path):
    import _quarnel

    if op == "open":
        print(_quarnel.PDFDocument.from_path(path).page_count())
    elif op == "text":
        print(len(_quarnel.extract_text_from_path(path)))
    else:
        raise SystemExit(f"unknown operation {op!r}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["make"]:
        make()
    elif sys.argv[1:2] == ["run"] and len(sys.argv) == 4:
        run(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)
