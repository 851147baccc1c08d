"""A long but small PDF for tests and benchmarks of long calls: `pages` pages that share one
content stream of `lines` lines of text and one font."""

from _pdf_writer import write_pdf


def long_pdf(pages: int, lines: int = 60, ruled: bool = False) -> bytes:
    """With `ruled`, every page also strokes one line, so that the table road does not skip it."""
    body = (b"40 700 m 500 700 l S\n" if ruled else b"") + b"BT /F1 10 Tf 12 TL 40 760 Td\n" + b"".join(
        b"(Line %d of a long document, written again on every page.) '\n" % i for i in range(lines)
    ) + b"ET\n"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        None,  # the page tree, below
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream",
    ]
    first_page = len(objects) + 1
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(pages))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages)
    objects += [b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 3 0 R >> >> >>"] * pages
    return write_pdf(objects)


def empty_pages_pdf(pages: int) -> bytes:
    """`pages` pages without content under one flat page tree: a document whose long part is the
    page tree itself (its walk and index), generated in a fraction of a second."""
    first_page = 3
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(pages))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages),
    ]
    objects += [b"<< /Type /Page /Parent 2 0 R >>"] * pages
    return write_pdf(objects)


def images_page_pdf(images: int) -> bytes:
    """One page that draws one small image XObject `images` times, each at its own place: a
    page whose one long part is its images (each exported as a file on the images road)."""
    samples = bytes(range(64))  # 8 by 8, 8-bit grey
    image = (b"<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
             b"/BitsPerComponent 8 /Length %d >>\nstream\n" % len(samples) + samples
             + b"\nendstream")
    body = b"".join(b"q 4 0 0 4 %d %d cm /Im0 Do Q\n" % (i % 150 * 4, i // 150 % 190 * 4)
                    for i in range(images))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
        image,
        b"<< /Length %d >>\nstream\n" % len(body) + body + b"\nendstream",
    ]
    return write_pdf(objects)


def busy_page_pdf(pairs: int) -> bytes:
    """One page whose content saves and restores the graphics state `pairs` times, written in
    the page's own content (flate-compressed: 10,000,000 pairs are 40 MB of content in a file of
    about 40 KB): a page whose one long part is its operators, with no form, font or image."""
    import zlib

    body = zlib.compress(b"q Q\n" * pairs, 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(body) + body + b"\nendstream",
    ]
    return write_pdf(objects)


def form_replay_pdf(pages: int = 5, runs: int = 50_000, form: bytes = b"q Q\n" * 2_000,
                    own_pairs: int = 0) -> bytes:
    """`pages` pages, each drawing one form XObject `runs` times; the form's content is `form`
    (by default 2,000 saves and restores of the graphics state: 4,000 cheap operators), with the
    page's font /F1 among its resources, and each page's own content ends with `own_pairs` saves
    and restores of its own and one line of text. Compressed, the default file is about 2 KB:
    the cost is all in replaying the form."""
    import zlib

    packed = zlib.compress(form, 9)
    page = zlib.compress(b"/Fm Do\n" * runs + b"q Q\n" * own_pairs
                         + b"BT /F1 10 Tf 40 700 Td (end of page) Tj ET\n", 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        None,
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        b">> >> /Filter /FlateDecode /Length %d >>\nstream\n" % len(packed) + packed + b"\nendstream",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(page) + page + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    first = len(objects) + 1
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % (first + i) for i in range(pages)), pages)
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                b"/Resources << /XObject << /Fm 3 0 R >> /Font << /F1 5 0 R >> >> >>"] * pages
    return write_pdf(objects)
