"""Instances whose constructor never ran (`cls.__new__(cls)`, a subclass that skips
`__init__`): every class the module defines, reached by every member, must give a value or raise
a Python exception, never kill the process or hand out memory it never wrote.

The probe (_bare_probe.py) runs in a child process; when that child dies by a signal, every
class is probed again in a child of its own, so that the failure names all the classes at
fault."""
import os
import pickle
import re
import subprocess
import sys

import pytest

import _quarnel
from _long_pdf import long_pdf

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, "_bare_probe.py")
HANG_GUARD = 120  # seconds; only so that a hang fails instead of blocking the run


def run_probe(arg, workdir):
    env = dict(os.environ, QUARNEL_BARE_WORKDIR=str(workdir))
    try:
        proc = subprocess.run([sys.executable, PROBE, arg], capture_output=True, text=True,
                              timeout=HANG_GUARD, env=env)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return "hang", out, ""
    return proc.returncode, proc.stdout, proc.stderr


def last_step(out):
    steps = [line for line in out.splitlines() if line.startswith(("CLASS ", "FUNCTION "))]
    return steps[-1] if steps else "(before the first class)"


def test_bare_instance_of_every_class_gives_values_or_raises(tmp_path):
    status, out, err = run_probe("all", tmp_path)
    if status != 0:
        faults = [f"all classes in one child: status {status} in {last_step(out)}"]
        _, names, _ = run_probe("--list", tmp_path)
        for name in names.split():
            one_status, one_out, one_err = run_probe(name, tmp_path)
            if one_status != 0:
                faults.append(f"{name}: status {one_status} in {last_step(one_out)} "
                              f"{one_err.strip()[-300:]}")
        pytest.fail("\n".join(faults) + "\n" + err[-2000:])
    values = [line for line in out.splitlines() if line.startswith("VALUE ")]
    assert values == [], "members of bare instances returned values:\n" + "\n".join(values)
    probed = re.search(r"^PROBED (\d+)$", out, re.M)
    classes = set(re.findall(r"^CLASS _quarnel\.(\w+)$", out, re.M))
    # The module's classes and the ones its roads hand out unnamed were all reached.
    assert probed and int(probed.group(1)) == len(classes) >= 40
    assert {"LTChar", "PDFDocument", "PyLTPageIter", "PyPlaneIter", "AsyncPageStream",
            "PyTableStream", "HOCRConverter"} <= classes


def _bare(cls):
    return cls.__new__(cls)


def _subclass_bare(cls):
    sub = type("Sub" + cls.__name__, (cls,), {"__init__": lambda self, *a, **k: None})
    return sub.__new__(sub)


DATA = long_pdf(1, lines=2)

# (case, call on a fresh bare instance, class the message names)
NOT_INITIALISED = [
    ("LTChar.fontname", lambda: _bare(_quarnel.LTChar).fontname, "LTChar"),
    ("LTChar.x0", lambda: _bare(_quarnel.LTChar).x0, "LTChar"),
    ("LTChar repr", lambda: repr(_bare(_quarnel.LTChar)), "LTChar"),
    ("LTPage.bbox", lambda: _bare(_quarnel.LTPage).bbox, "LTPage"),
    ("LTLine.pts", lambda: _bare(_quarnel.LTLine).pts, "LTLine"),
    ("LTTextLineHorizontal list", lambda: list(_bare(_quarnel.LTTextLineHorizontal)),
     "LTTextLineHorizontal"),
    ("LTFigure len", lambda: len(_bare(_quarnel.LTFigure)), "LTFigure"),
    ("PDFDocument.get_pages", lambda: _bare(_quarnel.PDFDocument).get_pages(), "PDFDocument"),
    ("PSBaseParser subclass", lambda: _subclass_bare(_quarnel.PSBaseParser).nexttoken(),
     "PSBaseParser"),
    ("bare LAParams as an argument",
     lambda: _quarnel.extract_text(DATA, laparams=_bare(_quarnel.LAParams)), "LAParams"),
    ("bare PDFDocument as an argument",
     lambda: _quarnel.process_pages(_bare(_quarnel.PDFDocument)), "PDFDocument"),
]


@pytest.mark.parametrize("case, call, name", NOT_INITIALISED, ids=[c[0] for c in NOT_INITIALISED])
def test_bare_instance_raises_not_initialised(case, call, name):
    with pytest.raises(TypeError, match=rf"^{name} object is not initialised$"):
        call()


# Copying and pickling are refused alike at every protocol, constructed or bare: the oldest
# protocols once went through a path that made pybind11's base class itself and ended the process.
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("make", [_quarnel.LAParams, lambda: _bare(_quarnel.LTChar),
                                  lambda: _subclass_bare(_quarnel.PSBaseParser)],
                         ids=["LAParams", "bare LTChar", "bare PSBaseParser subclass"])
def test_pickling_is_refused_at_every_protocol(make, protocol):
    obj = make()
    with pytest.raises(TypeError, match=r"^cannot pickle '[\w.]+' object$"):
        pickle.dumps(obj, protocol)
