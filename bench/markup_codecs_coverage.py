"""How many corpus files give XML and hOCR that an XML parser reads, per output codec.

For every file the page road opens, the XML and hOCR converters write the pages in each codec;
a file counts when `xml.etree` parses the bytes and the parsed text is the text of the UTF-8
output. A codec the converters refuse counts as refused. Multi-byte codecs other than UTF-16 and
UTF-8 are left out: expat reads none of them.

    python bench/markup_codecs_coverage.py [codec ...]
"""
import collections
import io
import os
import sys
import xml.etree.ElementTree as ET

import _quarnel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from _paths import corpus_dir  # noqa: E402

CODECS = ["utf-8", "latin-1", "iso-8859-8", "cp1252", "ascii", "utf-8-sig", "utf-16",
          "utf_16_le", "utf-16-be", "unicode_escape"]
CONVERTERS = {"xml": _quarnel.XMLConverter, "hocr": _quarnel.HOCRConverter}


def render(cls, pages, codec):
    f = io.BytesIO()
    c = cls(None, f, codec=codec)
    for p in pages:
        c._receive_layout(p)
    c.close()
    return f.getvalue()


def text_of(data):
    return "".join(ET.fromstring(data).itertext())


def main(codecs):
    files = []
    for d, _, names in sorted(os.walk(corpus_dir())):
        files += [os.path.join(d, n) for n in sorted(names) if n.endswith(".pdf")]
    counts = collections.Counter()
    failures = collections.defaultdict(list)
    opened = 0
    for path in files:
        try:
            pages = _quarnel.extract_pages_from_path(path)
        except Exception:  # noqa: BLE001 - damaged and encrypted files are not counted
            continue
        opened += 1
        rel = os.path.relpath(path, corpus_dir())
        for kind, cls in CONVERTERS.items():
            want = text_of(render(cls, pages, "utf-8"))
            for codec in codecs:
                try:
                    out = render(cls, pages, codec)
                except (LookupError, ValueError):
                    counts[kind, codec, "refused"] += 1
                    continue
                try:
                    ok = text_of(out) == want
                except (ET.ParseError, ValueError):  # ValueError: a codec expat lacks
                    ok = False
                counts[kind, codec, "ok" if ok else "bad"] += 1
                if not ok:
                    failures[kind, codec].append(rel)
    print(f"{opened} corpus files opened")
    print(f"{'codec':<16}{'xml ok/bad/refused':>22}{'hocr ok/bad/refused':>22}")
    for codec in codecs:
        cells = ["/".join(str(counts[k, codec, s]) for s in ("ok", "bad", "refused"))
                 for k in CONVERTERS]
        print(f"{codec:<16}{cells[0]:>22}{cells[1]:>22}")
    for (kind, codec), names in sorted(failures.items()):
        print(f"{kind} {codec}: {', '.join(names[:6])}{' ...' if len(names) > 6 else ''}")


if __name__ == "__main__":
    main(sys.argv[1:] or CODECS)
