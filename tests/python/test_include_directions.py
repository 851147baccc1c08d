"""Includes in the core point one way along the build order: a folder never includes a folder
that builds on it (the parser knows nothing of documents, the interpreter nothing of layout)."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2] / "src" / "core"

RANK = {
    "error": 0, "utils": 0, "model": 0, "limits.hpp": 0,
    "parser": 1, "codec": 1,
    "font": 2,
    "document": 3,
    "interp": 4,
    "layout": 5, "arena": 5, "analysis": 5,
    "table": 6,
    # The extraction drivers write pages through the text converter and images through the
    # image writer, so those sit below the drivers.
    "converter": 7, "image": 7,
    "api": 8,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)


def test_core_includes_point_one_way():
    bad = []
    for path in ROOT.rglob("*.[ch]pp"):
        folder = path.relative_to(ROOT).parts[0]
        if folder not in RANK:
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target in RANK and RANK[target] > RANK[folder]:
                bad.append(f"{path.relative_to(ROOT)} includes {target}/")
    assert not bad, "includes against the build order:\n" + "\n".join(bad)


def test_core_knows_nothing_of_python():
    bad = [str(p.relative_to(ROOT)) for p in ROOT.rglob("*.[ch]pp")
           if re.search(r'#\s*include\s+[<"](Python\.h|pybind11/)', p.read_text(errors="replace"))]
    assert not bad, bad
