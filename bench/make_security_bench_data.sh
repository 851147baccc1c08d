#!/usr/bin/env bash
# Makes the inputs of security_bench in bench/data/ (git-ignored): a plain PDF of many pages
# with compressed content streams and string-rich dictionaries, and its encrypted twins made
# by qpdf (RC4 revision 4, AES-128 revision 4, AES-256 revision 6; user password "user").
# Needs python3 and qpdf.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p data
python3 - "${1:-800}" <<'PY'
import random, sys, zlib
pages = int(sys.argv[1])
rnd = random.Random(7)
words = ["Hello", "world", "The", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "PDF", "text"]
objects = {}
objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
kids = []
next_id = 4
for p in range(pages):
    page_id, content_id = next_id, next_id + 1
    next_id += 2
    kids.append(f"{page_id} 0 R")
    ops = []
    for line in range(400):
        text = " ".join(rnd.choice(words) for _ in range(8))
        ops.append(f"BT /F1 10 Tf {rnd.randint(20, 500)} {rnd.randint(20, 760)} Td ({text}) Tj ET")
        ops.append(f"{rnd.random():.3f} {rnd.random():.3f} {rnd.random():.3f} rg "
                   f"{rnd.randint(0, 600)} {rnd.randint(0, 800)} 40 12 re f")
    data = zlib.compress("\n".join(ops).encode())
    objects[content_id] = f"<< /Length {len(data)} /Filter /FlateDecode >>\nstream\n".encode() + data + b"\nendstream"
    objects[page_id] = (f"<< /Type /Page /Parent 2 0 R /Contents {content_id} 0 R "
                        f"/Resources << /Font << /F1 3 0 R >> >> /PieceInfo << /Note (page {p} note text) >> >>").encode()
objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {pages} /MediaBox [0 0 612 792] >>".encode()
objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
out = bytearray(b"%PDF-1.7\n")
offsets = {}
for n in sorted(objects):
    offsets[n] = len(out)
    out += f"{n} 0 obj\n".encode() + objects[n] + b"\nendobj\n"
xref = len(out)
size = max(objects) + 1
out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
for n in range(1, size):
    out += f"{offsets[n]:010d} 00000 n \n".encode()
out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
open("data/security-source.pdf", "wb").write(out)
PY
qpdf --object-streams=disable data/security-source.pdf data/security-plain.pdf
rm data/security-source.pdf
qpdf data/security-plain.pdf data/security-r4-rc4.pdf --allow-weak-crypto --encrypt user owner 128 --use-aes=n --force-V4 --
qpdf data/security-plain.pdf data/security-r4-aes.pdf --encrypt user owner 128 --use-aes=y --
qpdf data/security-plain.pdf data/security-r6-aes.pdf --encrypt user owner 256 --
ls -l data/security-*.pdf
