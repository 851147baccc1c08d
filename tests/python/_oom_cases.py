"""Every public entry point of _quarnel as a case of the out-of-memory matrix: each function and
constructor (with positional and with keyword arguments), each property and method of every
class (also of the classes reached only through their instances), reading an instance's
dictionary, iterating, `repr` and `copy.copy`.

The cases are made from the module's own names (`dir(_quarnel)` and each class's members), the
parameter names the type stub gives, and the tables below: how to make an instance of each
class (INSTANCES) and a value for each parameter name (VALUES, with per-call overrides in
ARGS). `missing_cases()` lists every public name none of this covers, so that a new name fails
tests/python/test_out_of_memory.py until it is given a way to be called.

A case is `make()`, run with allocations working, which returns what the call needs (fresh
objects: nothing is shared with another case or with the reference run), and `call(made)`, the
part run under the failure. `describe(value)` turns results into plain comparable values.
"""
import ast
import asyncio
import copy
import functools
import inspect
import io
import sys
import tempfile
import types
from pathlib import Path

import _quarnel as q
from vexolith.psexceptions import PSEOF, PSSyntaxError

from _paths import FIXTURES, REPO_ROOT

STUB = REPO_ROOT / "python" / "_quarnel-stubs" / "__init__.pyi"
# One of every layout object, an annotation, info and page labels (tests/fixtures/oom).
EVERY = FIXTURES / "oom" / "every-kind.pdf"
EVERY_DATA = EVERY.read_bytes()
# Five pages of text, no page labels.
SAMPLE = FIXTURES / "sample" / "sample.pdf"
SAMPLE_DATA = SAMPLE.read_bytes()
# Objects 2-7 in one object stream (tests/fixtures/document).
OBJSTM_DATA = (FIXTURES / "document" / "objstm.pdf").read_bytes()
LETTER = (0.0, 0.0, 612.0, 792.0)
IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
_OUTPUT_DIR = None


def output_dir():
    global _OUTPUT_DIR
    if _OUTPUT_DIR is None:
        _OUTPUT_DIR = tempfile.mkdtemp(prefix="quarnel-oom-")
    return _OUTPUT_DIR


# ---- instances ----

def vertical_params():
    return q.LAParams(detect_vertical=True)


def ltpage():
    return q.extract_pages(EVERY_DATA, maxpages=1, laparams=vertical_params())[0]


def first(kind):
    """A fresh instance of the layout class named `kind`, found on the first page of EVERY (its
    instance dictionary not yet written)."""
    stack = [ltpage()]
    while stack:
        node = stack.pop(0)
        if type(node).__name__ == kind:
            return node
        if not isinstance(node, (q.LTChar, q.LTAnno)):
            try:
                stack.extend(node)
            except TypeError:
                pass
    raise LookupError(kind)


def doc():
    return q.PDFDocument(EVERY_DATA)


def image_stream():
    return doc().getobj(11)


def geometry():
    return {"page_bbox": LETTER, "mediabox": LETTER, "initial_doctop": 0.0, "force_crop": False}


class Box:
    """What Plane holds: anything with x0, y0, x1, y1."""

    def __init__(self, x0, y0, x1, y1):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1

    def __repr__(self):
        return "Box(%r, %r, %r, %r)" % (self.x0, self.y0, self.x1, self.y1)


def plane():
    p = q.Plane(LETTER)
    p.extend([Box(i, i, i + 10, i + 10) for i in range(0, 100, 20)])
    return p


def converter(cls):
    return lambda: cls(None, io.BytesIO())


async def _collect(stream):
    return [page async for page in stream]


def async_stream():
    return q.extract_pages_async(EVERY_DATA)


# How to make an instance of each class whose members are cases.
INSTANCES = {
    "Arcfour": lambda: q.Arcfour(b"key"),
    "CCITTFaxDecoder": lambda: q.CCITTFaxDecoder(8),
    "CCITTG4Parser": lambda: q.CCITTG4Parser(8),
    "CMap": lambda: q.CMapDB.get_cmap("90ms-RKSJ-H"),
    "CMapDB": lambda: q.CMapDB,
    "EncodingDB": lambda: q.EncodingDB,
    "HOCRConverter": converter(q.HOCRConverter),
    "HTMLConverter": converter(q.HTMLConverter),
    "IdentityCMap": lambda: q.IdentityCMap(),
    "IdentityCMapByte": lambda: q.IdentityCMapByte(),
    "ImageWriter": lambda: q.ImageWriter(tempfile.mkdtemp(dir=output_dir())),
    "LAParams": lambda: q.LAParams(),
    "LTAnno": lambda: first("LTAnno"),
    "LTChar": lambda: first("LTChar"),
    "LTCurve": lambda: first("LTCurve"),
    "LTFigure": lambda: first("LTFigure"),
    "LTImage": lambda: first("LTImage"),
    "LTLine": lambda: first("LTLine"),
    "LTPage": ltpage,
    "LTRect": lambda: first("LTRect"),
    "LTTextBoxHorizontal": lambda: first("LTTextBoxHorizontal"),
    "LTTextBoxVertical": lambda: first("LTTextBoxVertical"),
    "LTTextLineHorizontal": lambda: first("LTTextLineHorizontal"),
    "LTTextLineVertical": lambda: first("LTTextLineVertical"),
    "NumberTree": lambda: q.NumberTree({"Nums": [0, "a", 1, "b", 5, "c"]}),
    "PDFCIDFont": lambda: q.PDFCIDFont(q.PDFResourceManager(), {"Encoding": "Identity-H"}),
    "PDFDocument": doc,
    "PDFFont": lambda: q.PDFFont({"FontName": "F"}, {65: 500.0}),
    "PDFPage": lambda: doc().get_page(0),
    "PDFParser": lambda: q.PDFParser(EVERY_DATA),
    "PDFResourceManager": lambda: q.PDFResourceManager(),
    "PDFStream": image_stream,
    "PSBaseParser": lambda: q.PSBaseParser(b"/Name 12 (text) [1 2] << /A 1 >> 3.5 true"),
    "PSKeyword": lambda: q.PSKeyword(b"begin"),
    "PSLiteral": lambda: q.PSLiteral(b"Name"),
    "PSStackParser": lambda: q.PSStackParser(b"/Name 12 (text) [1 2] << /A 1 >> 3.5 true"),
    "Plane": plane,
    "PyTableStream": lambda: q.extract_tables_stream_from_document(
        q.PDFDocument(EVERY_DATA), [geometry(), geometry()]),
    "TagExtractor": converter(q.TagExtractor),
    "TextConverter": converter(q.TextConverter),
    "UnicodeMap": lambda: q.CMapDB.get_unicode_map("Adobe-Japan1"),
    "XMLConverter": converter(q.XMLConverter),
    # Reached only through instances.
    "PyLTPageIter": lambda: iter(ltpage()),
    "PyPlaneIter": lambda: iter(plane()),
    "AsyncPageStream": async_stream,
}
# Classes reached only through their instances: (name in the tables, how to get the type).
REACHED = {
    "PyLTPageIter": lambda: type(iter(ltpage())),
    "PyPlaneIter": lambda: type(iter(plane())),
    "AsyncPageStream": lambda: type(async_stream()),
}

# ---- argument values, by parameter name; each a function, so every case gets fresh ones ----

VALUES = {
    "data": lambda: EVERY_DATA,
    "path": lambda: str(EVERY),
    "fp": lambda: EVERY_DATA,
    "password": lambda: "",
    "page_numbers": lambda: [0],
    "maxpages": lambda: 1,
    "caching": lambda: True,
    "laparams": vertical_params,
    "doc": doc,
    "geometries": lambda: [geometry(), geometry()],
    "table_settings": lambda: {},
    "page_index": lambda: 0,
    "page_bbox": lambda: LETTER,
    "mediabox": lambda: LETTER,
    "initial_doctop": lambda: 0.0,
    "force_crop": lambda: False,
    "line_overlap": lambda: 0.5,
    "char_margin": lambda: 2.0,
    "line_margin": lambda: 0.5,
    "word_margin": lambda: 0.1,
    "boxes_flow": lambda: 0.5,
    "detect_vertical": lambda: True,
    "all_texts": lambda: False,
    "name": lambda: "A",
    "obj": lambda: {"Nums": [0, "a", 1, "b"]},
    "attrs": lambda: {"Length": 3},
    "rawdata": lambda: b"abc",
    "a": lambda: 1, "b": lambda: "2", "c": lambda: 3.0, "d": lambda: b"4", "e": lambda: 5,
    "f": lambda: 6.5, "r": lambda: 0.5, "g": lambda: 0.25, "y": lambda: 0, "k": lambda: 1,
    "m": lambda: (2.0, 0.0, 0.0, 2.0, 5.0, 6.0),
    "m1": lambda: (1.0, 0.0, 0.0, 1.0, 3.0, 4.0),
    "m0": lambda: (2.0, 0.0, 0.0, 2.0, 0.0, 0.0),
    "v": lambda: (1.0, 2.0),
    "rect": lambda: (0.0, 0.0, 1.0, 1.0),
    "value": lambda: 1994,
    "s": lambda: "shorten this text",
    "size": lambda: 9,
    "text": lambda: "abc",
    "objects": lambda: {"rect": [{"x0": 10.0, "top": 10.0, "x1": 100.0, "bottom": 50.0,
                                  "width": 90.0, "height": 40.0, "stroke": True}]},
    "bbox": lambda: (0.0, 0.0, 100.0, 100.0),
    "gridsize": lambda: 50,
    "page": lambda: None,  # process_page: the document's own page, in ARGS
    "early_change": lambda: 1,
    "key": lambda: b"key",
    "width": lambda: 8,
    "bytealign": lambda: False,
    "reversed": lambda: False,
    "vertical": lambda: False,
    "descriptor": lambda: {"FontName": "F"},
    "widths": lambda: {65: 500.0},
    "default_width": lambda: 250.0,
    "rsrcmgr": lambda: None,
    "spec": lambda: {"Encoding": "Identity-H"},
    "diff": lambda: [65, "B", "C"],
    "strict": lambda: False,
    "seq": lambda: [1, [500, 600], 10, 12, 400],
    "output_dir": lambda: tempfile.mkdtemp(dir=output_dir()),
    "linewidth": lambda: 1.5,
    "pts": lambda: [(0.0, 0.0), (10.0, 0.0), (10.0, 5.0), (0.0, 5.0)],
    "stroke": lambda: True,
    "fill": lambda: False,
    "evenodd": lambda: False,
    "stroking_color": lambda: (0.5,),
    "non_stroking_color": lambda: (1.0, 0.0, 0.0),
    "dashing": lambda: ([3.0, 2.0], 0.0),
    "outfp": io.BytesIO,
    "codec": lambda: "utf-8",
    "pageno": lambda: 1,
    "showpageno": lambda: False,
    "imagewriter": lambda: None,
    "scale": lambda: 1.0,
    "fontscale": lambda: 1.0,
    "layoutmode": lambda: "normal",
    "pagemargin": lambda: 50,
    "debug": lambda: 0,
    "rect_colors": lambda: None,
    "text_colors": lambda: None,
    "stripcontrol": lambda: False,
    "objid": lambda: 7,
    "index": lambda: 0,
    "cid": lambda: 65,
    "ltpage": ltpage,
    "tag": lambda: "P",
    "_props": lambda: None,
    "stream": image_stream,
    "srcsize": lambda: (2, 2),
    "bits": lambda: 8,
    "colorspace": lambda: ["DeviceRGB"],
    "dx": lambda: 1,
    "n1": lambda: 2,
    "n2": lambda: 3,
    "pos": lambda: 6,
}

# Arguments of one call that differ from VALUES: a function of what make() returned for the
# instance (None for module functions), giving {parameter: value}.
ARGS = {
    "CMapDB.get_cmap": lambda _: {"name": "90ms-RKSJ-H"},
    "CMapDB.get_unicode_map": lambda _: {"name": "Adobe-Japan1"},
    "CMapDB.is_vertical": lambda _: {"name": "90ms-RKSJ-V"},
    "EncodingDB.get_encoding": lambda _: {"name": "WinAnsiEncoding"},
    "CMap.decode": lambda _: {"data": b"\x81\x40AB"},
    "IdentityCMap.decode": lambda _: {"data": b"\x00A\x00B"},
    "IdentityCMapByte.decode": lambda _: {"data": b"AB"},
    "UnicodeMap.get_unichr": lambda _: {"cid": 843},
    "PDFCIDFont.to_unichr": lambda _: {"cid": 3},
    "PDFResourceManager.get_font": lambda _: {
        "objid": None, "spec": {"Subtype": "Type1", "BaseFont": "Helvetica"}},
    "PDFDocument.from_path": lambda _: {"path": str(EVERY)},
    "process_page": lambda _: (lambda d: {"doc": d, "page": d.get_page(0)})(doc()),
    "Plane.remove": lambda p: {"obj": list(p)[0]},
    "Plane.add": lambda _: {"obj": Box(1, 2, 3, 4)},
    "Plane.extend": lambda _: {"objs": [Box(1, 2, 3, 4), Box(50, 50, 60, 70)]},
    "Plane.find": lambda _: {"bbox": (0.0, 0.0, 35.0, 35.0)},
    "repair_pdf": lambda _: {"data": EVERY_DATA[:-40]},
    "decode_text": lambda _: {"data": b"\xfe\xff\x00A\x00\xe9"},
    "ascii85decode": lambda _: {"data": b"87cURD]i,\"Ebo80~>"},
    "asciihexdecode": lambda _: {"data": b"48656c6c6f>"},
    "lzwdecode": lambda _: {"data": b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01"},
    "lzwdecode_with_earlychange": lambda _: {"data": b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01"},
    "rldecode": lambda _: {"data": b"\x04abcde\xfdz\x80"},
    "unpad_aes": lambda _: {"data": b"0123456789abcdef" + bytes([16] * 16)},
    "name2unicode": lambda _: {"name": "uni00E9"},
    "get_widths": lambda _: {"seq": [1, [500, 600], 10, 12, 400]},
    "CCITTG4Parser.feedbytes": lambda _: {"data": b"\x00\x10\xff"},
    "CCITTFaxDecoder.feedbytes": lambda _: {"data": b"\x00\x10\xff"},
    "CCITTFaxDecoder.output_line": lambda _: {"y": 0, "bits": b"\x01\x00\x01\x01"},
    "PSBaseParser.seek": lambda _: {"pos": 6},
    "NumberTree.lookup": lambda _: {"key": 1},
    "TextConverter._receive_layout": lambda _: {"ltpage": ltpage()},
    "ImageWriter.export_image": lambda _: {"name": "Im1", "stream": image_stream(),
                                           "srcsize": (2, 2), "bits": 8,
                                           "colorspace": ["DeviceRGB"]},
}
for _cls in ("HTMLConverter", "XMLConverter", "HOCRConverter"):
    ARGS[_cls + "._receive_layout"] = ARGS["TextConverter._receive_layout"]

# Parameters of the private members, which the stub may leave out.
PRIVATE_PARAMS = {
    "CCITTG4Parser._do_vertical": ["dx"],
    "CCITTG4Parser._do_horizontal": ["n1", "n2"],
    "CCITTG4Parser._do_pass": [],
    "CCITTG4Parser._reset_line": [],
    "CCITTG4Parser._get_bits": [],
    "AsyncPageStream.aclose": [],
}

# Calls that change their object: after a MemoryError they are not made again (a second write
# is not the first one's result); every other call is, and must then give the full result.
CHANGES_STATE = {
    "Arcfour.process", "CCITTFaxDecoder.feedbytes", "CCITTFaxDecoder.output_line",
    "CCITTG4Parser.feedbytes", "CCITTG4Parser._do_vertical", "CCITTG4Parser._do_horizontal",
    "CCITTG4Parser._do_pass", "CCITTG4Parser._reset_line", "Plane.add", "Plane.extend",
    "Plane.remove", "PSBaseParser.nexttoken", "PSBaseParser.seek", "PSStackParser.nextobject",
    "PDFParser.nextobject", "TagExtractor.begin_tag", "TagExtractor.end_tag",
    "TagExtractor.do_tag", "TagExtractor.write", "TagExtractor.increment_pageno",
    "TagExtractor.close", "TextConverter._receive_layout", "TextConverter.close",
    "HTMLConverter._receive_layout", "HTMLConverter.close", "XMLConverter._receive_layout",
    "XMLConverter.close", "HOCRConverter._receive_layout", "HOCRConverter.close",
    # An iterator's own __iter__ is walked to its end by list(): what list() itself could not
    # hold is gone. Its __next__ hands out an item it could not make again at the next call.
    "PyLTPageIter.__iter__", "PyPlaneIter.__iter__", "PyTableStream.__iter__",
    "ImageWriter.export_image", "CCITTFaxDecoder.close",
}

# The page streams that answer on an event loop: measured by their own test (a hang there is
# counted, with a time limit per case).
ASYNC = {"extract_pages_async", "extract_pages_async_from_document", "async_runtime_poc",
         "AsyncPageStream.__aiter__", "AsyncPageStream.__anext__", "AsyncPageStream.aclose"}

# Protocol members that are entry points of their own.
PROTOCOL = {"__iter__", "__next__", "__len__", "__repr__", "__aiter__", "__anext__"}


# ---- the stub's parameter names ----

def stub_params():
    """{qualified name: [parameter names]} for every function, constructor and method the stub
    describes (without self and cls)."""
    tree = ast.parse(STUB.read_text(), filename=str(STUB))
    out = {}

    def params(node):
        names = [a.arg for a in node.args.posonlyargs + node.args.args + node.args.kwonlyargs]
        return names[1:] if names and names[0] in ("self", "cls") else names

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = params(node)
        elif isinstance(node, ast.ClassDef):
            name = "AsyncPageStream" if node.name == "_AsyncPageStream" else node.name
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    key = name if item.name == "__init__" else name + "." + item.name
                    out[key] = params(item)
    return out


# ---- describing results ----

def describe(value, depth=0):
    """A plain value (nested tuples of str, int, bytes) standing for `value`, equal for equal
    results: floats by repr, containers by their items, this module's objects by their type
    and every value they give."""
    if depth > 40:
        return "<deep>"
    if value is None or isinstance(value, (bool, int, str, bytes)):
        return value
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (list, tuple)):
        return (type(value).__name__,) + tuple(describe(v, depth + 1) for v in value)
    if isinstance(value, dict):
        return ("dict",) + tuple(sorted((repr(describe(k, depth + 1)), describe(v, depth + 1))
                                        for k, v in value.items()))
    if isinstance(value, types.SimpleNamespace):
        return describe(vars(value), depth + 1)
    if isinstance(value, (io.BytesIO, io.StringIO)):
        return ("io", value.getvalue())
    if isinstance(value, type):
        return ("type", value.__name__)
    mod = getattr(type(value), "__module__", "")
    if mod == "_quarnel" or isinstance(value, SUBCLASSED):
        return describe_ours(value, depth)
    if mod.startswith("vexolith"):
        return (type(value).__name__, repr(value))
    if isinstance(value, Box):
        return repr(value)
    return (type(value).__name__,)


def describe_ours(value, depth):
    cls = type(value)
    name = cls.__name__
    if isinstance(value, q.PDFDocument):
        return (name, value.page_count())
    if isinstance(value, q.PDFPage):
        return (name, value.pageid, describe(value.mediabox))
    out = [name]
    for member in sorted(dir(cls)):
        if member.startswith("_") or member in ("graphicstate",):
            continue
        static = inspect.getattr_static(cls, member)
        if isinstance(static, (property, types.GetSetDescriptorType,
                               types.MemberDescriptorType)):
            try:
                out.append((member, describe(getattr(value, member), depth + 1)))
            except Exception as e:  # noqa: BLE001 - a value that raises is described by it
                out.append((member, "raises " + type(e).__name__))
        elif member == "get_text":
            out.append((member, value.get_text()))
    if hasattr(value, "__dict__") and isinstance(value, tuple(LAYOUT)):
        out.append(("__dict__", describe(dict(value.__dict__), depth + 1)))
    if isinstance(value, tuple(CONTAINERS)):
        out.append(("items",) + tuple(describe(v, depth + 1) for v in value))
    return tuple(out)


LAYOUT = [q.LTChar, q.LTAnno, q.LTTextLineHorizontal, q.LTTextLineVertical,
          q.LTTextBoxHorizontal, q.LTTextBoxVertical, q.LTImage, q.LTFigure, q.LTRect,
          q.LTLine, q.LTCurve, q.LTPage]
CONTAINERS = [q.LTTextLineHorizontal, q.LTTextLineVertical, q.LTTextBoxHorizontal,
              q.LTTextBoxVertical, q.LTFigure, q.LTPage]


# ---- the cases ----

class SubParams(q.LAParams):
    """A class Python derives from one of ours."""


class SubDocument(q.PDFDocument):
    pass


class SubLiteral(q.PSLiteral):
    pass


class SubParser(q.PDFParser):
    pass


# A subclass's instance is described as an instance of ours.
SUBCLASSED = (SubParams, SubDocument, SubLiteral, SubParser)


class Case:
    def __init__(self, name, make, call, rereads=True, asynchronous=False, fresh=False):
        self.name = name
        self.make = make        # () -> what the call needs, made before the failure is armed
        self.call = call        # (made) -> the result, run under the failure
        # After a MemoryError, the same call made again gives the full result: on the same
        # object (a value read again), or with fresh arguments (`fresh`: a function or a
        # constructor, whose arguments a failed call may have spent, as a BytesIO whose buffer
        # could not grow is closed).
        self.rereads = rereads
        self.fresh = fresh
        self.asynchronous = asynchronous


def _run_async(awaitable_fn):
    async def main():
        return await awaitable_fn()

    return asyncio.run(main())


def _callable_case(qual, target, params, keyword, rereads, asynchronous, fresh=False):
    """A case calling `target(made)` with the parameters' values, by position or keyword."""
    override = ARGS.get(qual)

    def make():
        obj = target[0]()
        values = {p: VALUES[p]() for p in params if p in VALUES}
        if override is not None:
            values.update(override(obj))
        return obj, [values[p] for p in params], values

    def call(made):
        obj, positional, values = made
        fn = target[1](obj)
        kwargs = {p: values[p] for p in params}
        if asynchronous:
            return _run_async_call(qual, fn, positional, kwargs, keyword)
        return fn(**kwargs) if keyword else fn(*positional)

    suffix = " (keywords)" if keyword else ""
    return Case(qual + suffix, make, call, rereads, asynchronous, fresh)


def _run_async_call(qual, fn, positional, kwargs, keyword):
    if qual == "async_runtime_poc":
        return _run_async(lambda: fn())
    stream = fn(**kwargs) if keyword else fn(*positional)
    return asyncio.run(_collect(stream))


def _member_case(cls_name, member, static):
    qual = cls_name + "." + member
    make_obj = INSTANCES[cls_name]
    asynchronous = qual in ASYNC
    rereads = qual not in CHANGES_STATE
    if member == "__iter__":
        return [Case(qual, make_obj, lambda o: list(iter(o)), rereads)]
    if member == "__next__":
        return [Case(qual, make_obj, lambda o: next(o), rereads)]
    if member == "__len__":
        return [Case(qual, make_obj, len, rereads)]
    if member == "__repr__":
        return [Case(qual, make_obj, repr, rereads)]
    if member == "__aiter__":
        # Walked to its end: what the walk could not hold is gone, as for an iterator.
        return [Case(qual, make_obj, lambda s: asyncio.run(_collect(s.__aiter__())), False, True)]
    if member == "__anext__":
        # A page leaves the stream only when the awaiting code receives it: after a MemoryError
        # the next await gives the first page.
        async def one(s):
            return await s.__anext__()
        return [Case(qual, make_obj, lambda s: asyncio.run(one(s)), True, True)]
    if member == "aclose" and cls_name == "AsyncPageStream":
        return [Case(qual, make_obj, lambda s: asyncio.run(s.aclose()), True, True)]
    if isinstance(static, (property, types.GetSetDescriptorType, types.MemberDescriptorType)):
        return [Case(qual, make_obj, lambda o, m=member: getattr(o, m), rereads)]
    params = PARAMS.get(qual)
    if params is None:
        return []
    target = (make_obj, lambda o, m=member: getattr(o, m))
    cases = [_callable_case(qual, target, params, False, rereads, asynchronous)]
    if params:
        cases.append(_callable_case(qual, target, params, True, rereads, asynchronous))
    return cases


PARAMS = {**stub_params(), **PRIVATE_PARAMS}


def public_classes():
    """{name: class} of every class the module offers or hands out."""
    out = {n: v for n, v in vars(q).items() if isinstance(v, type) and not n.startswith("__")}
    out.update({n: get() for n, get in REACHED.items()})
    return out


def members(cls):
    """The entry points of a class: its public members and protocol members."""
    out = {}
    for name in dir(cls):
        if name.startswith("__") and name not in PROTOCOL:
            continue
        if name == "__repr__" and cls.__repr__ is object.__repr__:
            continue
        static = inspect.getattr_static(cls, name)
        out[name] = static
    return out


def constructible(cls):
    """False for classes whose instances only the library makes."""
    return "__init__" in vars(cls) and cls.__init__ is not object.__init__


def _read_before(name):
    def make():
        q.CMapDB.get_cmap(name)
        return name
    return make


def all_cases():
    """{case name: Case} for every entry point, and the names no table covers."""
    cases = {}
    missing = []

    def add(items):
        for c in items:
            cases[c.name] = c

    for name in sorted(dir(q)):
        if name.startswith("__"):
            continue
        value = getattr(q, name)
        if isinstance(value, type) or not callable(value):
            continue
        params = PARAMS.get(name)
        if params is None or any(p not in VALUES for p in params):
            missing.append(name)
            continue
        target = (lambda: None, lambda _, v=value: v)
        add([_callable_case(name, target, params, kw, True, name in ASYNC, fresh=True)
             for kw in ((False, True) if params else (False,))])
    for cls_name, cls in sorted(public_classes().items()):
        if cls_name not in INSTANCES:
            missing.append(cls_name)
            continue
        if constructible(cls) and cls_name not in REACHED:
            params = PARAMS.get(cls_name)
            if params is None:
                # No constructor (the stub describes none): the TypeError is the full result.
                add([Case(cls_name + "()", lambda: None, lambda _, c=cls: c())])
            elif any(p not in VALUES for p in params):
                missing.append(cls_name + "()")
            else:
                target = (lambda: None, lambda _, c=cls: c)
                add([_callable_case(cls_name + "()", target, params, kw, True, False, fresh=True)
                     for kw in ((False, True) if params else (False,))])
        if cls_name not in REACHED:
            # Copying is refused with TypeError; under the failure, that or MemoryError.
            add([Case("copy.copy(%s)" % cls_name, INSTANCES[cls_name], copy.copy)])
        if hasattr(cls, "__dict__") and cls in LAYOUT:
            add([Case(cls_name + ".__dict__", INSTANCES[cls_name],
                      lambda o: dict(o.__dict__))])
        for member, static in sorted(members(cls).items()):
            made = _member_case(cls_name, member, static)
            if not made:
                missing.append(cls_name + "." + member)
            add(made)
    # A class Python derives from one of ours: CPython allocates its instances, and its first
    # instance lists the classes of ours it derives from (pybind11's record of the subclass).
    add([Case("LAParams() subclass", lambda: None, lambda _: SubParams(char_margin=3.0)),
         Case("PDFDocument() subclass", lambda: None, lambda _: SubDocument(SAMPLE_DATA)),
         Case("PSLiteral() subclass", lambda: None, lambda _: SubLiteral(b"Name")),
         Case("PDFParser() subclass", lambda: None, lambda _: SubParser(PDF_INPUT))])
    # One await of a stream whose threads all run (the async runtime's, the producer's, the
    # workers'), on a loop made before: the page is completed by the runtime's thread.
    add([Case("AsyncPageStream.__anext__ (warm stream of sample.pdf)", warm_async_stream,
              lambda made: made[0].run_until_complete(_next_page(made[1])), True, True)])
    # A page's dictionary and a content stream, converted to Python values (sample.pdf: pages of
    # text, object 13 the first page's content stream).
    add([Case("PDFPage.attrs (sample.pdf)", lambda: q.PDFDocument(SAMPLE_DATA).get_page(0),
              lambda p: p.attrs),
         Case("PDFDocument.getobj (content stream)", lambda: q.PDFDocument(SAMPLE_DATA),
              lambda d: d.getobj(13)),
         # The catalog and the page tree in a compressed object stream, read on a thread that
         # has inflated nothing before.
         Case("PDFDocument.getobj (object stream)", lambda: OBJSTM_DATA,
              lambda data: q.PDFDocument(data).getobj(2))])
    # A character map read from its data file, the same read again in the process, and a name
    # with no file, whose KeyError is the full result. Roman is the smallest map shipped.
    add([Case("CMapDB.get_cmap (Roman)", lambda: "Roman", lambda name: q.CMapDB.get_cmap(name)),
         Case("CMapDB.get_cmap (Roman, read before)", _read_before("Roman"),
              lambda name: q.CMapDB.get_cmap(name)),
         Case("CMapDB.get_cmap (no such map)", lambda: "No-Such-Map-H",
              lambda name: q.CMapDB.get_cmap(name))])
    # A document without page labels: its ValueError is the full result.
    add([Case("PDFDocument.get_page_labels (none)", lambda: q.PDFDocument(SAMPLE_DATA),
              lambda d: d.get_page_labels())])
    return cases, missing


def missing_cases():
    return all_cases()[1]


# ---- sequences: many values read under one failure ----
#
# A failure point falls on one value among many: every iterator is walked to its end, and every
# value of the layout objects of a file is read, under the same failure. The walk arms the
# failure itself, once everything it needs is made (its slots, their positions and the iterator
# over them), and allocates nothing of its own until it disarms it, so the one failed
# allocation is always the module's or CPython's.

RULED = FIXTURES / "tables" / "ruled-pages.pdf"
PS_INPUT = b"/Name 12 (text) [1 2] << /A 1 >> 3.5 true {1 2} -7 /Last"
PDF_INPUT = b"<< /A [1 2.5 (x) /N] /B << /C 4 0 R >> >> [true null 7 (y)] 3.25 /Z 12 0 R"
# The PDF parser's error at the end of its input, which it raises from then on.
END_OF_INPUT = "unexpected end of input"


class Handed:
    """What a walk under the failure got: its items in order (a value the walk could not read is
    MEMORY_ERROR), how many calls raised MemoryError on the way, and how many errors handed out
    CPython lost on their way into the walk."""

    def __init__(self, items, failures, lost=0):
        self.items = items
        self.failures = failures
        self.lost = lost


MEMORY_ERROR = ("raised MemoryError",)


def hand_out_all(step, caught, end, last, slots, positions, counts, arm, disarm):
    """Calls step() until it raises `end` (with the arguments `last`, unless that is None),
    keeping each result in the next slot; another exception of `caught` (the end's classes and
    those of errors the walk goes on after) is kept in its slot as the item handed out there. A
    call that raises MemoryError is counted (counts[1]) and made again. counts[0] is then the
    number of items (it starts as the number of slots).

    An error raised by a call can still become MemoryError in this frame: CPython records the
    frame in the error's traceback as it arrives, and when that allocation fails it raises
    MemoryError with the error as its context. That error was handed out; it is kept as the
    item and counted in counts[2]; the end, lost so, is met again by the next call. (The
    frame's own object, which CPython would otherwise make at the first error, is made before
    the failure is armed.)"""
    walk = iter(positions)
    sys._getframe()
    arm()
    try:
        for i in walk:
            while True:
                try:
                    slots[i] = step()
                    break
                except MemoryError as e:
                    lost = e.__context__
                    if (isinstance(lost, caught) and not
                            (isinstance(lost, end) and (last is None or lost.args == last))):
                        slots[i] = lost
                        counts[2] += 1
                        break
                    counts[1] += 1
                except caught as e:
                    if isinstance(e, end) and (last is None or e.args == last):
                        counts[0] = i
                        return
                    slots[i] = e
                    break
    finally:
        disarm()


def read_all(getters, slots, positions, counts, arm, disarm):
    """Each getter once, in order; one that raises MemoryError leaves MEMORY_ERROR in its
    slot (counted in counts[1]). Any other exception ends the walk."""
    walk = iter(positions)
    arm()
    try:
        for i in walk:
            try:
                slots[i] = getters[i]()
            except MemoryError:
                slots[i] = MEMORY_ERROR
                counts[1] += 1
    finally:
        disarm()


def _no_hook():
    pass


class SequenceCase:
    """An iterator (or a parser read until its end) walked under the failure."""

    def __init__(self, name, start, step, end=StopIteration, room=400, errors=(), last=None):
        self.name = name
        self.start = start   # () -> the object to walk, made before the failure
        self.step = step     # (object) -> a callable handing out the next item
        self.end = end       # the exception that ends the walk
        self.last = last     # its arguments, where others of its class do not end it
        self.errors = errors  # exceptions handed out as items, after which the walk goes on
        self.room = room     # at most this many items

    def make(self):
        return (self.step(self.start()), (self.end,) + self.errors, [None] * self.room,
                list(range(self.room)), [self.room, 0, 0])

    def walk(self, made, arm=_no_hook, disarm=_no_hook):
        step, caught, slots, positions, counts = made
        hand_out_all(step, caught, self.end, self.last, slots, positions, counts, arm, disarm)
        return Handed(slots[:counts[0]], counts[1], counts[2])


class WalkCase:
    """Every value of every layout object of a file, each read once under the failure."""

    def __init__(self, name, objects):
        self.name = name
        self.objects = objects

    def make(self):
        objects = self.objects()
        getters = [functools.partial(getattr, obj, member)
                   for obj in objects for member in layout_values(type(obj))]
        getters += [obj.get_text for obj in objects if hasattr(obj, "get_text")]
        return getters, [None] * len(getters), list(range(len(getters))), [len(getters), 0]

    def walk(self, made, arm=_no_hook, disarm=_no_hook):
        getters, slots, positions, counts = made
        read_all(getters, slots, positions, counts, arm, disarm)
        return Handed(slots, counts[1])


def layout_values(cls):
    """The public properties of a layout class."""
    return [m for m in sorted(dir(cls)) if not m.startswith("_")
            and isinstance(inspect.getattr_static(cls, m), property)]


def layout_objects(pages):
    """Every layout object of the pages, depth first."""
    out = []
    stack = list(reversed(pages))
    while stack:
        node = stack.pop()
        out.append(node)
        if not isinstance(node, (q.LTChar, q.LTAnno)):
            try:
                stack.extend(reversed(list(node)))
            except TypeError:
                pass
    return out


def _step_next(it):
    return functools.partial(next, it)


def ruled_table_stream():
    d = q.PDFDocument(RULED.read_bytes())
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in d.page_mediaboxes()]
    return iter(q.extract_tables_stream_from_document(d, geoms, maxpages=3))


def _started_in_the_walk(make):
    """A step that makes the iterator at its first call, under the failure (a stream's
    workers then start there, their first allocations among the points), and hands out its
    next item; a first call that fails makes it again."""
    made = []

    def step():
        if not made:
            made.append(make())
        return next(made[0])

    return step


def ruled_table_stream_started_in_the_walk():
    d = q.PDFDocument(RULED.read_bytes())
    geoms = [{"page_bbox": tuple(b), "mediabox": tuple(b), "initial_doctop": 0.0,
              "force_crop": False} for b in d.page_mediaboxes()]
    return _started_in_the_walk(
        lambda: iter(q.extract_tables_stream_from_document(d, geoms, maxpages=3)))


def async_pages_started_in_the_walk(data):
    """Each step awaits the next page of extract_pages_async(data) on one event loop, made
    before the failure; the stream is made by the first step."""
    loop = asyncio.new_event_loop()
    made = []

    async def one():
        if not made:
            made.append(q.extract_pages_async(data))
        return await anext(made[0])

    return lambda: loop.run_until_complete(one())


def async_pages_of_document_started_in_the_walk(data):
    """Each step awaits `__anext__` of extract_pages_async_from_document over one document,
    opened before the failure and kept across the walk (what it made under the failure stays
    with it), on one event loop; the stream is made by the first step."""
    doc = q.PDFDocument(data)
    loop = asyncio.new_event_loop()
    made = []

    async def one():
        if not made:
            made.append(q.extract_pages_async_from_document(doc))
        return await made[0].__anext__()

    return lambda: loop.run_until_complete(one())


def _walked_objects():
    """The layout objects of sample.pdf's first page (text) and of every-kind.pdf's (one of
    every class)."""
    return layout_objects(q.extract_pages(SAMPLE_DATA, maxpages=1) + [ltpage()])


async def _next_page(stream):
    return await stream.__anext__()


def warm_async_stream():
    """(loop, stream) of sample.pdf, its first page received: the async runtime's thread
    started (and noted, _failalloc.start_async_runtime), the stream's own threads too."""
    from _failalloc import start_async_runtime

    start_async_runtime()
    loop = asyncio.new_event_loop()
    stream = q.extract_pages_async(SAMPLE_DATA)
    loop.run_until_complete(_next_page(stream))
    return loop, stream


def first_use_cases():
    """{case name: case} of calls whose point is what their process has not done before, so
    that none of the entry-point matrices runs them after a warm-up: the first `__anext__` of
    the process (it makes the page future's class), and a stream let go with its threads
    running and pages waiting (its receiving side closes as the object is destroyed)."""

    def fresh_stream():
        # A loop of its own, made before the failure; asyncio is imported by then, as it is
        # whenever a loop runs.
        return asyncio.new_event_loop(), q.extract_pages_async(SAMPLE_DATA)

    def waiting_pages():
        loop, stream = warm_async_stream()
        # Lets the producer queue the other pages, so that closing drops them.
        loop.run_until_complete(asyncio.sleep(0.05))
        return [loop, stream]

    cases = [
        Case("AsyncPageStream.__anext__ (first of the process)", fresh_stream,
             lambda made: made[0].run_until_complete(_next_page(made[1])), True, True),
        # Returns None: the stream goes as the list lets go of it, under the failure.
        Case("AsyncPageStream let go (pages waiting)", waiting_pages,
             lambda made: made.pop() and None, False, True),
    ]
    return {case.name: case for case in cases}


def warm_runtime_async_pages_started_in_the_walk(data):
    from _failalloc import start_async_runtime

    start_async_runtime()
    return async_pages_started_in_the_walk(data)


def sequence_cases():
    """{case name: case} of every iterator walked across a failure, and of the walk of every
    layout value of two pages."""
    cases = [
        SequenceCase("iter(LTPage)", lambda: iter(ltpage()), _step_next),
        SequenceCase("iter(LTFigure)", lambda: iter(first("LTFigure")), _step_next),
        SequenceCase("iter(LTTextBoxHorizontal)", lambda: iter(first("LTTextBoxHorizontal")),
                     _step_next),
        SequenceCase("iter(LTTextLineHorizontal)",
                     lambda: iter(first("LTTextLineHorizontal")), _step_next),
        SequenceCase("iter(LTTextLineVertical)", lambda: iter(first("LTTextLineVertical")),
                     _step_next),
        SequenceCase("iter(Plane)", lambda: iter(plane()), _step_next),
        SequenceCase("iter(NumberTree)", lambda: iter(INSTANCES["NumberTree"]()), _step_next),
        SequenceCase("iter(process_pages())", lambda: iter(q.process_pages(doc())), _step_next),
        SequenceCase("extract_tables_stream_from_document (3 ruled pages)", ruled_table_stream,
                     _step_next),
        SequenceCase("extract_tables_stream_from_document (3 ruled pages, started in the walk)",
                     ruled_table_stream_started_in_the_walk, lambda step: step),
        SequenceCase("extract_pages_async (sample.pdf, started in the walk)",
                     lambda: async_pages_started_in_the_walk(SAMPLE_DATA), lambda step: step,
                     StopAsyncIteration),
        SequenceCase("extract_pages_async_from_document (sample.pdf, started in the walk)",
                     lambda: async_pages_of_document_started_in_the_walk(SAMPLE_DATA),
                     lambda step: step, StopAsyncIteration),
        SequenceCase("PSBaseParser.nexttoken", lambda: q.PSBaseParser(PS_INPUT),
                     lambda p: p.nexttoken, PSEOF),
        SequenceCase("PSStackParser.nextobject", lambda: q.PSStackParser(PS_INPUT),
                     lambda p: p.nextobject, PSEOF),
        SequenceCase("PDFParser.nextobject", lambda: q.PDFParser(PDF_INPUT),
                     lambda p: p.nextobject, PSSyntaxError),  # its end of input
        # The async stream with the async runtime started before (its thread known to the
        # tests, which fail allocations on it).
        SequenceCase("extract_pages_async (sample.pdf, started in the walk, runtime running)",
                     lambda: warm_runtime_async_pages_started_in_the_walk(SAMPLE_DATA),
                     lambda step: step, StopAsyncIteration),
    ]
    # Whole files: the PDF parser meets a syntax error at every "obj", "endobj" and "stream", the
    # lexers one in every-kind.pdf's compressed stream (a string left open); each error is
    # handed out in its place, and the walk goes on as a reader skipping over it would.
    for label, data in (("sample.pdf", SAMPLE_DATA), ("every-kind.pdf", EVERY_DATA)):
        cases += [
            SequenceCase("PSBaseParser.nexttoken (%s)" % label,
                         functools.partial(q.PSBaseParser, data), lambda p: p.nexttoken, PSEOF,
                         room=4000, errors=(PSSyntaxError,)),
            SequenceCase("PSStackParser.nextobject (%s)" % label,
                         functools.partial(q.PSStackParser, data), lambda p: p.nextobject, PSEOF,
                         room=4000, errors=(PSSyntaxError,)),
            SequenceCase("PDFParser.nextobject (%s)" % label,
                         functools.partial(q.PDFParser, data), lambda p: p.nextobject,
                         PSSyntaxError, room=4000, last=(END_OF_INPUT,)),
        ]
    cases += [
        WalkCase("every layout value (first pages of sample.pdf, every-kind.pdf)",
                 _walked_objects),
    ]
    return {c.name: c for c in cases}
