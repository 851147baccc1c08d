#!/usr/bin/env python3
"""Generates the character-map data files of python/vexolith/cmap/ from Adobe's CMap resources.

Source: the `cMap/` tree of Debian's `poppler-data` package (BSD-3-Clause, Adobe). Only that
tree is read: the package's `cidToUnicode/` files are GPL and `Identity-UTF16-H` is AGPL, so
neither may feed these files.

Output, one gzip-compressed JSON document per map:
- `<CMapName>.json.gz`: {"CODE2CID": nested byte tree with decimal keys, "IS_VERTICAL": bool}
  for every CID-keyed CMap (CMapType 1) of the registries below that a PDF can name as an
  encoding; `usecmap` is expanded. `notdefrange` and `notdefchar` entries map their codes to
  the notdef CID they name, as a CMap reads them; a `cidrange` or `cidchar` entry for the
  same code (in the file or a map it uses) wins over them.
- `to-unicode-Adobe-<Ordering>.json.gz`: {"CID2UNICHR_H": {...}, "CID2UNICHR_V": {...}}, the
  inverse of the ordering's `Uni*-UTF16-H` and `-V` maps (UTF-16BE codes decoded to text);
  when several codes give one CID the lowest code is kept, except that a CJK unified ideograph
  is kept over a radical or CJK compatibility ideograph giving the same CID (the radicals sort
  lower but are not the character the glyph stands for). Notdef entries give no text (their
  codes are control characters standing for a missing glyph). A CID that only the horizontal
  map reaches (the vertical map sends its code to the vertical form) keeps its horizontal text
  in the vertical table.

`LICENSE-Adobe-CMaps.txt` beside the data carries the sources' copyright notice, which a
redistribution of the data must reproduce.

The gzip streams are reproducible: mtime 0, no file name, fixed compression level.

    tools/gen_cmap_data.py [--source DIR] [--out DIR]      write the files
    tools/gen_cmap_data.py --check [NAME ...]              compare with the committed files
"""
import argparse
import gzip
import io
import json
import os
import re
import sys

SOURCE = "/usr/share/poppler/cMap"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "vexolith", "cmap")
REGISTRIES = ["Adobe-CNS1", "Adobe-GB1", "Adobe-Japan1", "Adobe-Japan2", "Adobe-KR",
              "Adobe-Korea1"]
# Ordering -> the UTF-16 CMaps whose inverse gives the text of each CID.
TO_UNICODE = {
    "CNS1": ("Adobe-CNS1", "UniCNS-UTF16"),
    "GB1": ("Adobe-GB1", "UniGB-UTF16"),
    "Japan1": ("Adobe-Japan1", "UniJIS-UTF16"),
    "Korea1": ("Adobe-Korea1", "UniKS-UTF16"),
    "KR": ("Adobe-KR", "UniAKR-UTF16"),
}

TOKEN = re.compile(rb"%[^\r\n]*|<[0-9A-Fa-f\s]*>|\((?:[^()\\]|\\.)*\)|/[^\s/<>\[\]{}()%]*"
                   rb"|[^\s/<>\[\]{}()%]+|[\[\]{}]")


class CMapSource:
    def __init__(self, source):
        self.source = source
        self.paths = {}
        for reg in REGISTRIES:
            folder = os.path.join(source, reg)
            for name in sorted(os.listdir(folder)):
                self.paths.setdefault(name, os.path.join(folder, name))
        self.parsed = {}

    def parse(self, name, depth=0, notdef=True):
        """(codes: dict bytes -> cid, wmode, cmap_type) with usecmap expanded; with `notdef`
        False the notdef entries are left out."""
        if not notdef:
            return self.parse_all(name, depth)[1]
        return self.parse_all(name, depth)[0]

    def parse_all(self, name, depth=0):
        """The map with and without its notdef entries."""
        if name in self.parsed:
            return self.parsed[name]
        if depth > 8:
            raise ValueError(f"usecmap chain too deep at {name}")
        with open(self.paths[name], "rb") as f:
            data = f.read()
        codes = {}
        notdefs = {}
        wmode = 0
        cmap_type = None
        stack = []
        tokens = [t for t in TOKEN.findall(data) if not t.startswith(b"%")]
        i = 0
        while i < len(tokens):
            t = tokens[i]
            i += 1
            if t == b"usecmap":
                base = stack[-1][1:].decode()
                (base_codes, _, _), (base_defined, _, _) = self.parse_all(base, depth + 1)
                codes.update(base_defined)
                notdefs.update({c: v for c, v in base_codes.items() if c not in base_defined})
            elif t == b"def" and len(stack) >= 2 and stack[-2] == b"/WMode":
                wmode = int(stack[-1])
            elif t == b"def" and len(stack) >= 2 and stack[-2] == b"/CMapType":
                cmap_type = int(stack[-1])
            elif t in (b"begincidrange", b"begincidchar", b"beginnotdefrange", b"beginnotdefchar"):
                end = b"end" + t[5:]
                j = tokens.index(end, i)
                body = tokens[i:j]
                i = j + 1
                target = notdefs if b"notdef" in t else codes
                if t.endswith(b"range"):
                    for k in range(0, len(body), 3):
                        lo, hi, cid = hexbytes(body[k]), hexbytes(body[k + 1]), int(body[k + 2])
                        n = len(lo)
                        a, b = int.from_bytes(lo, "big"), int.from_bytes(hi, "big")
                        # A notdef range sends all its codes to one CID, the notdef glyph.
                        step = 0 if target is notdefs else 1
                        for v in range(a, b + 1):
                            target[v.to_bytes(n, "big")] = cid + step * (v - a)
                else:
                    for k in range(0, len(body), 2):
                        target[hexbytes(body[k])] = int(body[k + 1])
            stack.append(t)
            del stack[:-4]
        merged = {**notdefs, **codes}
        self.parsed[name] = ((merged, wmode, cmap_type), (codes, wmode, cmap_type))
        return self.parsed[name]


def hexbytes(token):
    return bytes.fromhex(re.sub(rb"\s", b"", token[1:-1]).decode())


def code_tree(codes, name):
    root = {}
    for code in sorted(codes):
        node = root
        for b in code[:-1]:
            node = node.setdefault(str(b), {})
            if not isinstance(node, dict):
                raise ValueError(f"{name}: code {code.hex()} runs through a shorter code")
        if isinstance(node.get(str(code[-1])), dict):
            raise ValueError(f"{name}: code {code.hex()} is the prefix of a longer code")
        node[str(code[-1])] = codes[code]
    return root


def gzip_json(doc):
    text = json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buf, compresslevel=9, mtime=0) as gz:
        gz.write(text.encode("utf-8"))
    return buf.getvalue()


# Unicode 17.0 blocks. The maps send a radical or a compatibility ideograph to the CID of the
# ideograph it looks like. The radicals sort below the ideographs (and a compatibility ideograph
# of the BMP below an ideograph outside it), so the lowest code alone would read CID 1200 of
# Adobe-Japan1 as U+2F00 KANGXI RADICAL ONE, where the glyph is 一.
UNIFIED_IDEOGRAPHS = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0x20000, 0x2A6DF),  # A, URO, B
                      (0x2A700, 0x2EE5F),  # C, D, E, F, I
                      (0x30000, 0x3347F)]  # G, H, J
RADICALS_AND_COMPATIBILITY = [(0x2E80, 0x2FDF), (0xF900, 0xFAFF), (0x2F800, 0x2FA1F)]


def in_blocks(text, blocks):
    return len(text) == 1 and any(lo <= ord(text) <= hi for lo, hi in blocks)


def to_unicode_table(codes):
    texts = {}
    for code in sorted(codes, key=lambda c: (len(c), c)):
        if len(code) % 2 == 0:
            texts.setdefault(codes[code], []).append(code.decode("utf-16-be", errors="strict"))
    table = {}
    for cid, options in texts.items():
        if any(in_blocks(t, UNIFIED_IDEOGRAPHS) for t in options):
            options = [t for t in options if not in_blocks(t, RADICALS_AND_COMPATIBILITY)]
        table[str(cid)] = options[0]
    return table


LICENSE = "LICENSE-Adobe-CMaps.txt"


def license_text(src):
    """Every distinct copyright notice of the source files, each once."""
    notices = set()
    for path in src.paths.values():
        with open(path, "rb") as f:
            head = f.read(8192).decode("latin-1")
        lines = [ln[len("%%Copyright:"):].strip() for ln in head.splitlines()
                 if ln.startswith("%%Copyright:")]
        lines = [ln for ln in lines if not (ln and set(ln) == {"-"})]
        if lines:
            notices.add("\n".join(lines).strip() + "\n")
    intro = ("The character-map data files in this folder are generated from Adobe's CMap\n"
             "resources (Adobe-CNS1, Adobe-GB1, Adobe-Japan1, Adobe-Japan2, Adobe-KR,\n"
             "Adobe-Korea1), as shipped in Debian's poppler-data package, under the notices\n"
             "below.\n")
    sep = "\n" + "-" * 72 + "\n\n"
    return (intro + sep + sep.join(sorted(notices))).encode("utf-8")


def generate(source, only=None):
    """{file name: bytes} of every data file, or of those named in `only`."""
    src = CMapSource(source)
    files = {}
    for name in sorted(src.paths):
        if only is not None and name + ".json.gz" not in only:
            continue
        # Identity maps are built in; "Adobe-*" and "UCS2-*" map CIDs or Unicode to CIDs of
        # another collection, and the UTF-8 and UTF-32 maps repeat the UTF-16 ones: no PDF
        # names them as an encoding.
        if name.startswith(("Identity", "Adobe-", "UCS2-")) or re.search("-UTF(8|32)-", name):
            continue
        codes, wmode, cmap_type = src.parse(name)
        if cmap_type != 1 or not codes:
            continue
        doc = {"CODE2CID": code_tree(codes, name), "IS_VERTICAL": wmode == 1}
        files[name + ".json.gz"] = gzip_json(doc)
    for ordering, (reg, uni) in sorted(TO_UNICODE.items()):
        if only is not None and f"to-unicode-{reg}.json.gz" not in only:
            continue
        doc = {}
        for suffix, key in (("-H", "CID2UNICHR_H"), ("-V", "CID2UNICHR_V")):
            if uni + suffix in src.paths:
                doc[key] = to_unicode_table(src.parse(uni + suffix, notdef=False)[0])
        if "CID2UNICHR_H" in doc and "CID2UNICHR_V" in doc:
            vertical = doc["CID2UNICHR_V"]
            for cid, text in doc["CID2UNICHR_H"].items():
                vertical.setdefault(cid, text)
        files[f"to-unicode-{reg}.json.gz"] = gzip_json(doc)
    if only is None or LICENSE in only:
        files[LICENSE] = license_text(src)
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source", default=SOURCE)
    ap.add_argument("--out", default=OUT)
    ap.add_argument("--check", action="store_true",
                    help="compare with the files in --out instead of writing them")
    ap.add_argument("names", nargs="*", help="with --check: only these file names")
    args = ap.parse_args()
    if not os.path.isdir(args.source):
        sys.exit(f"{args.source} not found: apt-get install poppler-data")
    files = generate(args.source, set(args.names) if args.check and args.names else None)
    if args.check:
        names = args.names or sorted(set(files) | {
            n for n in os.listdir(args.out) if n.endswith(".json.gz") or n == LICENSE})
        bad = []
        for n in names:
            path = os.path.join(args.out, n)
            have = open(path, "rb").read() if os.path.exists(path) else None
            if have != files.get(n):
                bad.append(n)
        if bad:
            sys.exit("differ from the generator: " + " ".join(bad))
        print(f"{len(names)} files match")
        return
    os.makedirs(args.out, exist_ok=True)
    for n in os.listdir(args.out):
        if n.endswith(".json.gz") and n not in files:
            os.remove(os.path.join(args.out, n))
    total = 0
    for n, data in files.items():
        with open(os.path.join(args.out, n), "wb") as f:
            f.write(data)
        total += len(data)
    print(f"{len(files)} files, {total} bytes")


if __name__ == "__main__":
    main()
