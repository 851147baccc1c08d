"""Every shape of the made-once table (tests/core/madeonce/made_once_shapes.hpp: each kind of value
a structure is made from, written in place or by reference, named once, by many names, pages,
objects or items, and past what a cache keeps), and the same shapes at the sizes that showed a
cost per use, on every road. The counting test holds the number of structures made; this shows
what each road costs.

    .venv/bin/python bench/made_once_bench.py --python /path/to/old/.venv/bin/python \\
        --python .venv/bin/python [--uses 2000] [--shapes SUBSTRING,...] [--roads text,pages] \\
        [--no-large] [--timeout 60] [--jobs 3] [--limit-gib 7]

The files are written by bench/made_once_shapes.cpp, which this script compiles (g++ and zlib);
the large shapes are put into object streams with qpdf when it is installed, as the files that
showed the costs were. Each (shape, road, interpreter) runs in a child process of its own (the
children of bench/named_many_bench.py): CPU is the child's user+sys over the call, peak the
growth of its peak resident set over the call. "ratio" is the first interpreter's CPU over the
last's; "goal" checks the last against 2 s of CPU and 256 MiB of peak (the 1.6 MB file of one
/W object shared by 20 fonts: 4 s; the 20,000 distinct fonts with one /Differences: 3 s and
512 MiB).
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import _child  # noqa: E402
from font_named_many_bench import compress, label  # noqa: E402
from named_many_bench import CHILD, ROADS, cell  # noqa: E402

# Shapes with goals of their own: (CPU s, peak MiB).
GOALS = {
    "cid-w-ref/1-objects-of-700000-by-20-fonts": (4, 256),
    "encoding-differences-ref/20000-distinct-fonts-of-50000-names": (3, 512),
}


def write_shapes(work, uses, large):
    """The shapes as files in `work`: [(path, name)]."""
    writer = work / "made_once_shapes"
    root = HERE.parent
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(root / "tests/core"), "-I",
                    str(root / "src/core"), str(HERE / "made_once_shapes.cpp"), "-lz", "-o",
                    str(writer)], check=True)
    raw = work / "raw"
    raw.mkdir(exist_ok=True)
    subprocess.run([str(writer), str(raw), str(uses)] + (["large"] if large else []), check=True)
    shapes = []
    for line in (raw / "manifest.tsv").read_text().splitlines():
        number, name, _made, _fonts, _images, is_large = line.split("\t")
        path = raw / f"{number}.pdf"
        if is_large == "1":
            packed = work / f"{number}.pdf"
            compress(path.read_bytes(), packed)
            path = packed
        shapes.append((path, name))
    return shapes


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--python", action="append", help="interpreter(s) to run; default: this one")
    ap.add_argument("--uses", type=int, default=2000, help="names, pages, objects, items a row")
    ap.add_argument("--shapes", default="", help="only shapes whose name holds one of these")
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--no-large", action="store_true", help="the table only")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=3, help="children run at once")
    ap.add_argument("--limit-gib", type=float, default=7)
    ap.add_argument("--dir", default=None, help="where the files are written (default: a temp dir)")
    args = ap.parse_args()
    # Children run from "/", so that no module of this checkout shadows the installed one.
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    roads = args.roads.split(",")
    work = Path(args.dir or tempfile.mkdtemp(prefix="made-once-"))
    work.mkdir(parents=True, exist_ok=True)
    shapes = write_shapes(work, args.uses, not args.no_large)
    wanted = [s for s in args.shapes.split(",") if s]
    shapes = [(p, n) for p, n in shapes if not wanted or any(w in n for w in wanted)]
    limit = int(args.limit_gib * (1 << 30))
    print(f"files in {work}; cap {args.limit_gib} GiB; goal: <= 2 s CPU and <= 256 MiB peak")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {label(py)}: {py}")

    runs = _child.run_interleaved(
        pythons, [(path, road) for path, _ in shapes for road in roads], CHILD,
        lambda c: {"path": str(c[0]), "road": c[1], "limit": limit, "tmp": str(work)},
        1, args.jobs, args.timeout)
    got = {key: rs[0] for key, rs in runs.items()}

    missed = []
    for path, name in shapes:
        print(f"\n{name} ({path.stat().st_size // 1024} KB)")
        cpu_goal, mib_goal = GOALS.get(name, (2, 256))
        for road in roads:
            line = f"  {road:9}"
            for i in range(len(pythons)):
                line += f" [{i}] {cell(got[(path, road), i])}"
            new, old = got[(path, road), len(pythons) - 1], got[(path, road), 0]
            if len(pythons) > 1 and "error" not in new and "error" not in old:
                line += f" | ratio {_child.cpu_ratio(old, new):6.2f}"
            ok = "error" not in new and new["cpu"] <= cpu_goal and new["peak_mib"] <= mib_goal
            line += "  goal " + ("met" if ok else "MISSED")
            if not ok:
                missed.append(f"{name} {road}: {cell(new)}")
            print(line, flush=True)
    print(f"\n{len(missed)} cells of {len(shapes) * len(roads)} missed the goal"
          + (":" if missed else "."))
    for m in missed:
        print("  " + m)


if __name__ == "__main__":
    main()
