import subprocess
import sys
import textwrap

import pytest

import _quarnel


def test_version_and_all():
    assert _quarnel.__version__ == "1.3.1"
    assert isinstance(_quarnel.__all__, list)
    assert _quarnel.__all__[0] == "__version__"
    # Every listed name exists, and listed once.
    for name in _quarnel.__all__:
        assert hasattr(_quarnel, name), name
    assert len(set(_quarnel.__all__)) == len(_quarnel.__all__)


def test_reimport_returns_same_module():
    first = _quarnel
    version = first.__version__
    del sys.modules["_quarnel"]
    import _quarnel as again

    assert again is first
    assert again.__version__ == version


def test_not_module_attributes():
    for name in ("PyLTPageIter", "PyPlaneIter", "AsyncPageStream", "InternalError",
                 "ParameterError"):
        assert not hasattr(_quarnel, name)


def test_second_interpreter_refused():
    code = textwrap.dedent(
        """
        import _quarnel
        import _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import _quarnel")
        except Exception as e:
            print("refused:", type(e).__name__, e)
        else:
            print("accepted")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert "refused:" in out.stdout
    assert "ImportError" in out.stdout


def test_vexolith_stand_in():
    from vexolith.pdftypes import PDFObjRef
    from vexolith.psexceptions import PSEOF, PSSyntaxError
    from vexolith.psparser import PSLiteral

    assert PSLiteral(b"Name").name == b"Name"
    ref = PDFObjRef(None, 5)
    assert ref.objid == 5 and ref.resolve() is None
    assert issubclass(PSEOF, Exception) and issubclass(PSSyntaxError, Exception)
