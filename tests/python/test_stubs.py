"""The type stub python/_quarnel-stubs/__init__.pyi describes exactly what _quarnel offers: every
name of _quarnel.__all__ (and no other public name), and for every function, constructor and
static method every parameter it lists is accepted by keyword in a real call, while an unknown
keyword is refused. Function signatures are disabled for the exact docstrings, so this is the
only check that the stub and the module agree."""
import ast
import asyncio
import io
import pathlib
import tempfile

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
                elif any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in item.decorator_list):
                    out.append((f"{name}.{item.name}", getattr(cls, item.name), item))
    result = []
    for qual, fn, node in out:
        params = [a.arg for a in node.args.posonlyargs + node.args.args + node.args.kwonlyargs]
        if params and params[0] == "self":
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
    if qual in NEEDS_RUNNING_LOOP:
        async def call():
            return await fn(**kwargs)

        asyncio.run(call())
    else:
        fn(**kwargs)  # every listed parameter is accepted by keyword
    with pytest.raises(TypeError):
        fn(**kwargs, no_such_parameter=1)
