"""One value named from many places costs what the names cost, not the value again for each: an
image drawn under thousands of names, thousands of images or forms naming one array, a marked
run's property list naming one array through many items. Each case runs in a child whose address space may
grow by a fixed amount past what it holds after loading the module; a build that copies the
shared value for each user runs out of it (gigabytes), one that reads it where it stands needs a
few tens of megabytes. The files are bench/named_many_bench.py's shapes, at sizes where a copy
for each user needs well past the allowance."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import _quarnel

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
import named_many_bench as shapes  # noqa: E402

ALLOWANCE_MIB = 512

CHILD = r"""
import json, re, resource, sys, tempfile
import _quarnel as q
job = json.loads(sys.argv[1])
data = open(job["path"], "rb").read()
size = int(re.search(r"VmSize:\s+(\d+) kB", open("/proc/self/status").read()).group(1)) * 1024
limit = size + job["allowance"] * 1048576
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    if job["road"] == "text":
        n = len(q.extract_text(data))
    elif job["road"] == "pages":
        n = len(list(q.extract_pages(data)[0]))
    else:
        n = len(list(q.extract_pages_with_images(data, job["out"])[0]))
    print(json.dumps({"ok": n}))
except MemoryError:
    print(json.dumps({"error": "MemoryError"}))
"""

# (shape, size, roads): a copy for each user took 2.2 GiB for 1,000 names of the first, about
# 800 MiB for 5,000 of the distinct images or forms, and 4 GiB for one marked run whose property
# list names one array through 20^6 items.
CASES = [
    ("xobj-names", 2000, ("text", "pages", "images")),
    ("images-distinct", 5000, ("text", "images")),
    ("forms-distinct", 5000, ("text", "pages")),
    ("form-names", 20000, ("text",)),
    ("properties-items", 1, ("text", "pages")),
]


def run_capped(path, road, out):
    # Few malloc arenas, so that threads' reserved address space does not count against the
    # allowance.
    env = dict(os.environ, MALLOC_ARENA_MAX="2")
    job = {"path": str(path), "road": road, "out": str(out), "allowance": ALLOWANCE_MIB}
    p = subprocess.run([sys.executable, "-c", CHILD, json.dumps(job)], capture_output=True,
                       text=True, timeout=600, env=env)
    assert p.returncode == 0, p.stderr[-2000:]
    return json.loads(p.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("shape,size,roads", CASES)
def test_value_named_from_many_places_is_not_copied_for_each(tmp_path, shape, size, roads):
    path = tmp_path / f"{shape}.pdf"
    path.write_bytes(shapes.SHAPES[shape][0](size))
    for road in roads:
        out = tmp_path / road
        out.mkdir()
        got = run_capped(path, road, out)
        assert "ok" in got, (road, got)


def images(pages):
    def walk(item):
        if type(item).__name__ == "LTImage":
            yield (item.name, item.srcsize, item.bits, item.colorspace, item.imagemask)
        elif type(item).__name__ == "LTFigure":
            yield ("figure", tuple(round(v, 3) for v in item.bbox), item.matrix)
        if hasattr(item, "__iter__"):
            for child in item:
                yield from walk(child)

    return [i for p in pages for i in walk(p)]


@pytest.mark.parametrize("shape", ["xobj-names", "form-names"])
def test_names_of_one_object_read_as_the_entries_in_place(shape):
    write, _, in_place = shapes.SHAPES[shape]
    by_ref, direct = write(50), in_place(50)
    want = images(_quarnel.extract_pages(direct))
    assert len([i for i in want if i[0] != "figure"]) == (50 if shape == "xobj-names" else 0)
    assert images(_quarnel.extract_pages(by_ref)) == want
    assert _quarnel.extract_text(by_ref) == _quarnel.extract_text(direct)
