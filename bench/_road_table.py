"""A table of roads over shapes, old builds beside new: each shape a file written once into the
work folder, each (shape, road, build) measured in children of its own (bench/_child.py), each
road's line every build's cell, the first build's CPU over the last's, and whether the last met
the shape's goal."""
import argparse
import os
import sys
import tempfile
from pathlib import Path

import _child


def parser(doc, roads, jobs=3, limit_gib=7, repeat=3):
    """The options of every road table; a bench adds its own before parsing."""
    ap = argparse.ArgumentParser(description=doc,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--python", action="append", help="interpreter(s) to run; default: this one")
    ap.add_argument("--shapes", default="", help="only shapes whose name holds one of these")
    ap.add_argument("--roads", default=",".join(roads))
    ap.add_argument("--repeat", type=int, default=repeat)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=jobs, help="children run at once")
    ap.add_argument("--limit-gib", type=float, default=limit_gib)
    ap.add_argument("--dir", default=None, help="where the files are written (default: a temp dir)")
    return ap


def wanted(args, name):
    names = [s for s in args.shapes.split(",") if s]
    return not names or any(w in name for w in names)


def setup(args, prefix, makers):
    """(interpreters, roads, work folder, [(path, name)]) of `makers` ({name: make()}): the
    shapes --shapes asks for, each written unless its file is there from an earlier run."""
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    work = Path(args.dir or tempfile.mkdtemp(prefix=prefix))
    work.mkdir(parents=True, exist_ok=True)
    shapes = []
    for name, make in makers.items():
        if not wanted(args, name):
            continue
        path = work / (name.replace("/", "--") + ".pdf")
        if not path.exists():
            path.write_bytes(make())
        shapes.append((path, name))
    return pythons, args.roads.split(","), work, shapes


def measure(args, pythons, roads, work, paths, body):
    """{(path, road): [each build's merged runs]} of the child `body`, --repeat times."""
    limit = int(args.limit_gib * (1 << 30))
    got = _child.run_interleaved(
        pythons, [(path, road) for path in paths for road in roads], body,
        lambda c: {"path": str(c[0]), "road": c[1], "limit": limit, "tmp": str(work)},
        args.repeat, args.jobs, args.timeout)
    return {(path, road): [_child.merged(got[(path, road), i]) for i in range(len(pythons))]
            for path in paths for road in roads}


def line(road, width, cells, cell, note=lambda c: ""):
    """A road's line: each build's cell and note, then the first build's CPU over the last's."""
    text = f"  {road:{width}}"
    for i, c in enumerate(cells):
        text += f" [{i}] {cell(c)}" + note(c)
    new, old = cells[-1], cells[0]
    if len(cells) > 1 and "error" not in new and "error" not in old:
        text += f" | ratio {_child.cpu_ratio(old, new):6.2f}"
    return text


def met(r, cpu_goal=2, mib_goal=256):
    return "error" not in r and r["cpu"] <= cpu_goal and r["peak_mib"] <= mib_goal


def goal(text, ok, missed, what):
    """`text` with the verdict; a miss is kept in `missed` as `what`."""
    if not ok:
        missed.append(what)
    return text + "  goal " + ("met" if ok else "MISSED")


def table(shapes, roads, got, cell, width, heading, goals=lambda name: (2, 256)):
    """Each shape's heading(path, name) and its roads' lines, against goals(name): (CPU s, peak
    MiB); then the misses."""
    missed = []
    for path, name in shapes:
        print(heading(path, name))
        cpu_goal, mib_goal = goals(name)
        for road in roads:
            cells = got[path, road]
            print(goal(line(road, width, cells, cell), met(cells[-1], cpu_goal, mib_goal), missed,
                       f"{name} {road}: {cell(cells[-1])}"), flush=True)
    summary(missed, len(shapes) * len(roads))


def summary(missed, cells=None):
    print(f"\n{len(missed)} cells" + (f" of {cells}" if cells is not None else "")
          + " missed the goal" + (":" if missed else "."))
    for m in missed:
        print("  " + m)
