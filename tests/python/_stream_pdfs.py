"""Small PDFs for the stream tests, and the count of the process's threads."""
import os
import time
import zlib

from _pdf_writer import write_pdf


def pdf_with_bad_page(pages: int, bad: int, heavy_lines: int = 0) -> bytes:
    """`pages` pages reading "Page N"; the page at index `bad` has an unusable /MediaBox of its
    own, so building it fails while every other page lays out. With `heavy_lines`, page 0 also
    carries that many lines of text, so that laying it out takes a while."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    kids = []
    n = 4
    for i in range(pages):
        content = b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % (i + 1)
        if i == 0 and heavy_lines:
            content += b"\nBT /F1 6 Tf 8 TL 20 780 Td\n" + b"".join(
                b"(Heavy line %d with several words in it) '\n" % k for k in range(heavy_lines)) + b"ET"
        objs[n] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        box = b"/MediaBox 5 " if i == bad else b""
        objs[n + 1] = (b"<< /Type /Page /Parent 2 0 R %s/Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % (box, n))
        kids.append(b"%d 0 R" % (n + 1))
        n += 2
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (
        b" ".join(kids), pages)
    return write_pdf([objs[k] for k in range(1, max(objs) + 1)])


def pdf_with_slow_first_page(pages: int, words: int = 20000, busy_ops: int = 0) -> bytes:
    """`pages` pages; the first shows `words` short words placed one by one over the page, so
    that its layout (and a text-strategy table search) takes a while; the others are light.
    With `busy_ops`, the first page's content also starts with that many operators that change
    nothing (a compressed stream of a few kilobytes; about a second per million)."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    heavy = b"BT /F1 4 Tf\n" + b"".join(
        b"1 0 0 1 %d %d Tm (w%d x y) Tj\n" % (10 + (k // 150) % 20 * 30, 10 + (k % 150) * 5, k)
        for k in range(words)) + b"ET"
    kids = []
    n = 4
    for i in range(pages):
        content = heavy if i == 0 else b"BT /F1 12 Tf 72 700 Td (Page %d) Tj ET" % (i + 1)
        if i == 0 and busy_ops:
            packed = zlib.compress(b"1 0 0 1 0 0 cm\n" * busy_ops + content, 9)
            objs[n] = (b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed
                       + b"\nendstream")
        else:
            objs[n] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
        objs[n + 1] = (b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % n)
        kids.append(b"%d 0 R" % (n + 1))
        n += 2
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (
        b" ".join(kids), pages)
    return write_pdf([objs[k] for k in range(1, max(objs) + 1)])


def native_threads():
    return len(os.listdir("/proc/self/task"))


def wait_for_threads(at_most, deadline=30.0):
    """Polls until the process has at most `at_most` threads; the deadline only guards a hang."""
    end = time.monotonic() + deadline
    while native_threads() > at_most and time.monotonic() < end:
        time.sleep(0.01)
    return native_threads()
