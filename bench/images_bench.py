"""Image export against pdfimages -all on one image-heavy document.

Makes the document (into bench/data/, git-ignored) when no path is given: pages of Flate RGB,
Flate grey and 1-bit images, and DCT images (the JPEG fixture), N of each. Runs our export
(build/py/images_bench) and `pdfimages -all` on it pinned to one core, best of three, and
prints files and bytes written, seconds and the ratio; checks that every JPEG we wrote is
byte-identical to the one pdfimages wrote. Then exports a document of a few hundred bytes that
declares a 32 × 67,108,864 image with no data and draws it 8 times, and prints the bytes
written for it (bounded by the zero-padding budget of one call).

    python bench/images_bench.py [file.pdf] [--count N] [--exe path/to/images_bench]
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))
from _pdf_writer import write_pdf  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_document(path, count):
    jpeg = open(os.path.join(ROOT, "tests/fixtures/images/picture.jpg"), "rb").read()
    objs = []

    def add(body):
        objs.append(body)
        return len(objs)

    images = []
    for i in range(count):
        w, h = 400, 300
        rgb = bytes(((x * 7 + y * 3 + i) & 255) for y in range(h) for x in range(w * 3))
        grey = bytes(((x ^ y) + i) & 255 for y in range(h) for x in range(w))
        bits = bytes((0xAA if (y // 4) % 2 else 0x55) for y in range(h) for x in range((w + 7) // 8))
        for cs, bpc, data, filt in (("/DeviceRGB", 8, zlib.compress(rgb), "/FlateDecode"),
                                    ("/DeviceGray", 8, zlib.compress(grey), "/FlateDecode"),
                                    ("/DeviceGray", 1, zlib.compress(bits), "/FlateDecode")):
            images.append(add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s "
                              b"/BitsPerComponent %d /Filter %s /Length %d >>\nstream\n" %
                              (w, h, cs.encode(), bpc, filt.encode(), len(data)) + data + b"\nendstream"))
        images.append(add(b"<< /Type /XObject /Subtype /Image /Width 40 /Height 24 /ColorSpace /DeviceRGB "
                          b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(jpeg) +
                          jpeg + b"\nendstream"))
    pages_id = len(objs) + 1
    kids = []
    per_page = 8
    body_objs = []
    for p in range(0, len(images), per_page):
        names = images[p:p + per_page]
        xo = b" ".join(b"/Im%d %d 0 R" % (k, n) for k, n in enumerate(names))
        content = b"".join(b"q 100 0 0 80 %d %d cm /Im%d Do Q\n" % (20 + (k % 4) * 140, 20 + (k // 4) * 120, k)
                           for k in range(len(names)))
        body_objs.append((b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
                          b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /XObject << %s >> >> "
                          b"/Contents %%d 0 R >>" % (pages_id, xo)))
    add(b"")  # the page tree, filled below
    for content, page in body_objs:
        c = add(content)
        kids.append(add(page % c))
    objs[pages_id - 1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id)
    out = write_pdf(objs, root=catalog, version=b"1.4")
    with open(path, "wb") as f:
        f.write(out)


def make_tall_document(path, draws=8):
    """A 1-bit image of 32 × 2^26 pixels with no data, drawn `draws` times."""
    content = b"".join(b"q 10 0 0 10 %d 10 cm /Im0 Do Q\n" % (12 * i) for i in range(draws))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 50] /Resources << /XObject << /Im0 4 0 R >> >> "
            b"/Contents 5 0 R >>",
            b"<< /Type /XObject /Subtype /Image /Width 32 /Height 67108864 /ColorSpace /DeviceGray "
            b"/BitsPerComponent 1 /Length 0 >>\nstream\n\nendstream",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    out = write_pdf(objs, root=1, version=b"1.4")
    with open(path, "wb") as f:
        f.write(out)


def bytes_in(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pdf", nargs="?")
    ap.add_argument("--count", type=int, default=50)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build/py/images_bench"))
    args = ap.parse_args()
    pdf = args.pdf
    if pdf is None:
        os.makedirs(os.path.join(ROOT, "bench/data"), exist_ok=True)
        pdf = os.path.join(ROOT, "bench/data/images_heavy.pdf")
        make_document(pdf, args.count)
    exe = args.exe
    if not os.path.exists(exe):
        sys.exit("build first (bash scripts/setup.sh): build/py/images_bench is missing")
    if shutil.which("pdfimages") is None:
        sys.exit("pdfimages (poppler-utils) is needed for the comparison")
    tmp = tempfile.mkdtemp(prefix="quarnel_images_bench_")
    try:
        ours_dir = os.path.join(tmp, "ours")
        out = subprocess.run(["taskset", "-c", "0", exe, pdf, ours_dir, "3"], check=True,
                             capture_output=True, text=True).stdout.split()
        ours_files, ours_s = int(out[0]), float(out[1])
        peer_dir = os.path.join(tmp, "peer")

        def peer():
            shutil.rmtree(peer_dir, ignore_errors=True)
            os.makedirs(peer_dir)
            return ["taskset", "-c", "0", "pdfimages", "-all", pdf, os.path.join(peer_dir, "p")]

        best = None
        for _ in range(3):
            cmd = peer()
            t0 = time.perf_counter()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        peer_files = sorted(os.listdir(peer_dir))
        ours = sorted(os.listdir(ours_dir), key=lambda n: int(n.rsplit("_", 1)[1].split(".")[0]))
        jpg_ours = [n for n in ours if n.endswith(".jpg")]
        jpg_peer = [n for n in peer_files if n.endswith(".jpg")]
        same = sum(filecmp.cmp(os.path.join(ours_dir, a), os.path.join(peer_dir, b), shallow=False)
                   for a, b in zip(jpg_ours, jpg_peer))
        size = os.path.getsize(pdf)
        print(f"file: {pdf} ({size / 1e6:.1f} MB)")
        print(f"quarnel export (layout + files): {ours_files} files, {bytes_in(ours_dir) / 1e6:.1f} MB, {ours_s:.3f} s")
        print(f"pdfimages -all:                  {len(peer_files)} files, {bytes_in(peer_dir) / 1e6:.1f} MB, {best:.3f} s")
        print(f"ratio quarnel / pdfimages: {ours_s / best:.2f}")
        print(f"JPEG files identical: {same} of {len(jpg_ours)} (pdfimages wrote {len(jpg_peer)})")
        tall = os.path.join(tmp, "tall.pdf")
        make_tall_document(tall)
        tall_dir = os.path.join(tmp, "tall")
        out = subprocess.run([exe, tall, tall_dir, "1"], check=True, capture_output=True, text=True).stdout.split()
        print(f"{os.path.getsize(tall)}-byte file, a 32 x 67108864 image without data drawn 8 times: "
              f"{out[0]} files, {bytes_in(tall_dir)} bytes written")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
