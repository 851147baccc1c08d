"""The type stub python/_quarnel-stubs/__init__.pyi describes exactly what _quarnel offers: every
name of _quarnel.__all__ (and no other public name), and for every function, constructor and
static method every parameter it lists is accepted by keyword in a real call, while an unknown
keyword is refused. Function signatures are disabled for the exact docstrings, so this is the
only check that the stub and the module agree."""
import ast
import asyncio
import inspect
import io
import pathlib
import pydoc
import re
import tempfile
import types

import pytest

import _quarnel
from _paths import FIXTURES, REPO_ROOT

STUB = REPO_ROOT / "python" / "_quarnel-stubs" / "__init__.pyi"
SAMPLE = FIXTURES / "sample" / "sample.pdf"
LETTER = (0.0, 0.0, 612.0, 792.0)


def stub_tree():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def top_level_names(tree):
    names = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            for t in node.targets:
                if isinstance(t, ast.Name):
                    names[t.id] = node
    return names


def test_stub_names_match_the_module():
    names = top_level_names(stub_tree())
    exported = list(_quarnel.__all__)
    missing = [n for n in exported if n not in names]
    assert not missing, (
        f"_quarnel.__all__ has names that {STUB.relative_to(REPO_ROOT)} does not describe: "
        f"{missing}. Add each to the stub with its exact parameters (and a sample value for new "
        f"parameter names to VALUES in tests/python/test_stubs.py).")
    # Names only the stub uses (type aliases) start with "_" and are not module attributes.
    extra = [n for n in names if n not in exported and not (n.startswith("_") and not hasattr(_quarnel, n))]
    assert not extra, f"the stub describes names that _quarnel.__all__ does not have: {extra}"


def sample_values():
    doc = _quarnel.PDFDocument(SAMPLE.read_bytes())
    geometry = {"page_bbox": LETTER, "mediabox": LETTER, "initial_doctop": 0.0, "force_crop": False}
    return {
        "data": SAMPLE.read_bytes(),
        "path": str(SAMPLE),
        "password": "",
        "page_numbers": [0],
        "maxpages": 1,
        "caching": True,
        "laparams": _quarnel.LAParams(),
        "doc": doc,
        "geometries": [geometry] * 5,  # one a page of the sample
        "table_settings": {},
        "page_index": 0,
        "page_bbox": LETTER,
        "mediabox": LETTER,
        "initial_doctop": 0.0,
        "force_crop": False,
        "line_overlap": 0.5,
        "char_margin": 2.0,
        "line_margin": 0.5,
        "word_margin": 0.1,
        "boxes_flow": 0.5,
        "detect_vertical": False,
        "all_texts": False,
        "name": "A",
        "obj": {},
        "caching": True,
        "attrs": {},
        "rawdata": b"",
        "fp": SAMPLE.read_bytes(),
        # Casts take anything; "m" and "v" also serve the matrix functions.
        "a": 1, "b": "2", "c": 3.0, "d": b"4", "e": 5, "f": 6, "r": 0.5, "g": 0.5, "y": 0, "k": 0,
        "m": (1.0, 0.0, 0.0, 1.0, 0.0, 0.0),
        "m1": (1.0, 0.0, 0.0, 1.0, 0.0, 0.0),
        "m0": (2.0, 0.0, 0.0, 2.0, 0.0, 0.0),
        "v": (1.0, 2.0),
        "rect": (0.0, 0.0, 1.0, 1.0),
        "value": 5,
        "s": "shorten me",
        "size": 7,
        "text": "abc",
        "objects": {},
        "bbox": (0.0, 0.0, 100.0, 100.0),
        "gridsize": 50,
        "page": doc.get_pages()[0],
        "early_change": 1,
        "key": b"key",
        "width": 8,
        "bytealign": False,
        "reversed": False,
        "vertical": False,
        "descriptor": {},
        "widths": {},
        "default_width": 0.0,
        "rsrcmgr": _quarnel.PDFResourceManager(),
        "spec": {},
        "diff": None,
        "strict": False,
        "seq": [],
        "output_dir": tempfile.mkdtemp(),
        "linewidth": 1.0,
        "pts": [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)],
        "stroke": False,
        "fill": False,
        "evenodd": False,
        "stroking_color": None,
        "non_stroking_color": None,
        "dashing": None,
        "outfp": io.BytesIO(),
        "codec": "utf-8",
        "pageno": 1,
        "showpageno": False,
        "imagewriter": None,
        "scale": 1.0,
        "fontscale": 1.0,
        "layoutmode": "normal",
        "pagemargin": 50,
        "debug": 0,
        "rect_colors": None,
        "text_colors": None,
        "stripcontrol": False,
    }


# Calls that want a value of their own for a parameter shared with others.
CALL_VALUES = {
    "CMapDB.get_cmap": {"name": "Identity-H"},
    "CMapDB.get_unicode_map": {"name": "Adobe-Japan1"},
}

# Calls whose awaitable belongs to the running event loop: outside one they raise.
NEEDS_RUNNING_LOOP = {"async_runtime_poc"}


def callables():
    """(qualified name, Python callable, parameter names) for every call the stub describes."""
    out = []
    for name, node in top_level_names(stub_tree()).items():
        if isinstance(node, ast.FunctionDef) and hasattr(_quarnel, name):
            out.append((name, getattr(_quarnel, name), node))
        elif isinstance(node, ast.ClassDef) and hasattr(_quarnel, name):
            cls = getattr(_quarnel, name)
            for item in node.body:
                if not isinstance(item, ast.FunctionDef):
                    continue
                if item.name == "__init__":
                    out.append((name, cls, item))
                elif any(isinstance(d, ast.Name) and d.id in ("staticmethod", "classmethod")
                         for d in item.decorator_list):
                    out.append((f"{name}.{item.name}", getattr(cls, item.name), item))
    result = []
    for qual, fn, node in out:
        params = [a.arg for a in node.args.posonlyargs + node.args.args + node.args.kwonlyargs]
        if params and params[0] in ("self", "cls"):
            params = params[1:]
        result.append((qual, fn, params))
    return result


@pytest.mark.parametrize("qual,fn,params", callables(), ids=lambda v: v if isinstance(v, str) else "")
def test_stub_parameters_match_the_calls(qual, fn, params):
    values = sample_values()
    unknown = [p for p in params if p not in values]
    assert not unknown, (f"{qual}: no sample value for parameters {unknown}; add them to "
                         f"sample_values() in tests/python/test_stubs.py")
    kwargs = {p: values[p] for p in params}
    kwargs.update(CALL_VALUES.get(qual, {}))
    if qual in NEEDS_RUNNING_LOOP:
        async def call():
            return await fn(**kwargs)

        asyncio.run(call())
    else:
        fn(**kwargs)  # every listed parameter is accepted by keyword
    with pytest.raises(TypeError):
        fn(**kwargs, no_such_parameter=1)


# ---- class members ----
# Every class the stub describes has, at run time, exactly the public members the stub lists
# (with the members of the stub's private base classes), each of the same kind: a method, a
# read-only property, or an attribute (a settable property). Members whose names start with a
# single "_" are private: the stub may leave them out, but those it names exist.

KEPT_DUNDERS = {"__iter__", "__len__", "__next__", "__getitem__", "__contains__", "__enter__",
                "__exit__", "__call__"}


def stub_classes():
    return {n.name: n for n in stub_tree().body if isinstance(n, ast.ClassDef)}


def stub_members(classes, node):
    out = {}
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            out.update(stub_members(classes, classes[base.id]))
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            decorators = {d.id for d in item.decorator_list if isinstance(d, ast.Name)}
            setter = any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in item.decorator_list)
            if setter:
                out[item.name] = "attribute"
            elif "property" in decorators:
                out[item.name] = "property"
            else:
                out[item.name] = "method"
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            out[item.target.id] = "attribute"
    out.pop("__init__", None)
    return out


# A character's `text` is an instance-dictionary entry, served by the class until the
# dictionary is written.
WRITABLE_GETSETS = {("LTChar", "text")}


def runtime_members(cls):
    out = {}
    for name in dir(cls):
        if name.startswith("__") and name not in KEPT_DUNDERS:
            continue
        value = inspect.getattr_static(cls, name)
        if isinstance(value, property):
            out[name] = "property" if value.fset is None else "attribute"
        elif isinstance(value, (types.GetSetDescriptorType, types.MemberDescriptorType)):
            # The module's C-level descriptors are the read-only fast getters of hot classes,
            # but for the writable ones listed (Python cannot tell the two apart).
            out[name] = "attribute" if (cls.__name__, name) in WRITABLE_GETSETS else "property"
        elif callable(value) or isinstance(value, (classmethod, staticmethod)):
            out[name] = "method"
        else:
            out[name] = "attribute"
    return out


def described_classes():
    return sorted(n for n in stub_classes() if hasattr(_quarnel, n) and isinstance(getattr(_quarnel, n), type))


def test_layout_classes_are_described():
    names = described_classes()
    for name in ["LTPage", "LTChar", "LTAnno", "LTTextLineHorizontal", "LTTextLineVertical",
                 "LTTextBoxHorizontal", "LTTextBoxVertical", "LTImage", "LTFigure", "LTRect",
                 "LTLine", "LTCurve"]:
        assert name in names
        assert stub_members(stub_classes(), stub_classes()[name]), f"{name} has no members in the stub"


@pytest.mark.parametrize("name", described_classes())
def test_stub_class_members_match_the_runtime(name):
    classes = stub_classes()
    described = stub_members(classes, classes[name])
    actual = runtime_members(getattr(_quarnel, name))
    private = {m for m in actual if m.startswith("_") and not m.startswith("__")}
    missing = sorted(set(actual) - set(described) - private)
    assert not missing, f"{name}: members the stub does not describe: {missing}"
    unknown = sorted(set(described) - set(actual))
    assert not unknown, f"{name}: the stub describes members the class does not have: {unknown}"
    wrong = {m: (described[m], actual[m]) for m in described if described[m] != actual[m]}
    assert not wrong, f"{name}: (stub, runtime) kinds differ: {wrong}"


def test_layout_members_give_values_of_the_described_kinds():
    # The members read on real layout objects: every property of the stub answers (the sample
    # has text, lines and a figure-free page; the corpus adds the rest where present).
    classes = stub_classes()
    pages = _quarnel.extract_pages(SAMPLE.read_bytes())
    seen = set()

    def walk(obj):
        name = type(obj).__name__
        seen.add(name)
        for member, kind in stub_members(classes, classes[name]).items():
            value = getattr(obj, member)
            if kind == "method" and member in ("get_text",):
                assert isinstance(value(), str)
        if hasattr(obj, "__iter__") and name not in ("LTChar", "LTAnno"):
            for child in obj:
                walk(child)

    for page in pages:
        walk(page)
    assert {"LTPage", "LTTextBoxHorizontal", "LTTextLineHorizontal", "LTChar", "LTAnno"} <= seen


# ---- constructors ----
# help() and inspect.signature show each constructor's parameters (the class docstring and its
# __init__ carry a signature line, which CPython strips off), while __doc__ stays the exact text
# the class was given.

EXACT_DOCS = {
    "NumberTree": "Number tree for PDF name/number trees.",
    "PSLiteral": "PostScript literal name.",
    "PDFCIDFont": "A font built from a font dictionary.",
    "LTRect": "Layout rectangle - a rectangle in the PDF.",
    "LTAnno": "Python wrapper for LTAnno (virtual annotation like spaces/newlines)",
    "TextConverter": "TextConverter for converting layout to text.",
    "Arcfour": None,
    "ImageWriter": None,
    "PDFResourceManager": "",
}


def constructors():
    out = []
    for name, node in stub_classes().items():
        if not hasattr(_quarnel, name):
            continue
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name == "__init__":
                args = item.args
                names = [a.arg for a in args.args[1:]]
                defaults = [ast.literal_eval(d) for d in args.defaults]
                out.append((name, names, dict(zip(names[len(names) - len(defaults):], defaults))))
    return out


@pytest.mark.parametrize("name,params,defaults", constructors(), ids=lambda v: v if isinstance(v, str) else "")
def test_constructor_signatures_show_their_parameters(name, params, defaults):
    cls = getattr(_quarnel, name)
    sig = inspect.signature(cls)
    assert list(sig.parameters) == params
    shown = {p.name: p.default for p in sig.parameters.values() if p.default is not inspect.Parameter.empty}
    assert shown == defaults
    # The class's own text signature names the same parameters.
    text = cls.__text_signature__
    assert text and re.findall(r"(\w+)\s*(?:=[^,]*)?(?:,|\))", text) == params
    doc = cls.__doc__
    assert doc is None or (not doc.startswith(name + "(") and "\n--\n\n" not in doc)
    # help() shows them.
    if params:
        assert f"{name}{sig}" in pydoc.render_doc(cls, renderer=pydoc.plaintext)


@pytest.mark.parametrize("name,doc", sorted(EXACT_DOCS.items()))
def test_class_docstrings_stay_exact(name, doc):
    assert getattr(_quarnel, name).__doc__ == doc
