"""The object layer's shapes (bench/object_layer_shapes.py: reference chains, objects spread over
many large object streams, one large /W named by many fonts) and, with --width-runs, the width-run
shapes of bench/made_once_shapes.cpp, on every road, old builds beside new, each cell the median
CPU of --repeat children (peak: the largest).

    .venv/bin/python bench/object_layer_bench.py --python /work/base-3258d69/.venv/bin/python \\
        --python .venv/bin/python [--roads text,pages] [--shapes chain,objstm] [--repeat 3]

Goal: 2 s of CPU and 256 MiB of peak a cell (the 1.6 MB /W shapes: 4 s; the width runs of 400
arrays by 4,000 fonts: 4 s and 512 MiB).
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
from font_named_many_bench import compress  # noqa: E402
from named_many_bench import CHILD, ROADS, cell  # noqa: E402
import object_layer_shapes  # noqa: E402

GOALS = {"large-w/": (4, 256), "cid-w-run/400-": (4, 512), "cid-w-run/200-": (4, 512)}


def goal(name):
    for prefix, g in GOALS.items():
        if name.startswith(prefix):
            return g
    return (2, 256)


def width_run_shapes(work):
    writer = work / "made_once_shapes"
    root = HERE.parent
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(root / "tests/core"), "-I",
                    str(root / "src/core"), str(HERE / "made_once_shapes.cpp"), "-lz", "-o",
                    str(writer)], check=True)
    raw = work / "raw"
    raw.mkdir(exist_ok=True)
    subprocess.run([str(writer), str(raw), "2000", "large"], check=True)
    out = []
    for line in (raw / "manifest.tsv").read_text().splitlines():
        number, name = line.split("\t")[:2]
        if name.startswith("cid-w-run/") and "-runs-of-" in name or name.startswith("cid-w-ref/1-"):
            packed = work / f"mo-{number}.pdf"
            compress((raw / f"{number}.pdf").read_bytes(), packed)
            out.append((packed, name + " (qpdf)"))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--python", action="append", help="interpreter(s) to run; default: this one")
    ap.add_argument("--shapes", default="", help="only shapes whose name holds one of these")
    ap.add_argument("--roads", default=",".join(ROADS))
    ap.add_argument("--width-runs", action="store_true", help="add the width-run shapes")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--limit-gib", type=float, default=7)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    roads = args.roads.split(",")
    work = Path(args.dir or tempfile.mkdtemp(prefix="object-layer-"))
    work.mkdir(parents=True, exist_ok=True)
    wanted = [s for s in args.shapes.split(",") if s]
    shapes = []
    for name, make in object_layer_shapes.SHAPES.items():
        if wanted and not any(w in name for w in wanted):
            continue
        path = work / (name.replace("/", "--") + ".pdf")
        if not path.exists():
            path.write_bytes(make())
        shapes.append((path, name))
    if args.width_runs:
        shapes += [s for s in width_run_shapes(work)
                   if not wanted or any(w in s[1] for w in wanted)]
    limit = int(args.limit_gib * (1 << 30))
    print(f"files in {work}; median CPU of {args.repeat}, largest peak")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    got = _child.run_interleaved(
        pythons, [(path, road) for path, _ in shapes for road in roads], CHILD,
        lambda c: {"path": str(c[0]), "road": c[1], "limit": limit, "tmp": str(work)},
        args.repeat, args.jobs, args.timeout)

    missed = []
    for path, name in shapes:
        cpu_goal, mib_goal = goal(name)
        print(f"\n{name} ({path.stat().st_size // 1024} KB; goal {cpu_goal} s, {mib_goal} MiB)")
        for road in roads:
            line = f"  {road:9}"
            cells = [_child.merged(got[(path, road), i]) for i in range(len(pythons))]
            for i, c in enumerate(cells):
                line += f" [{i}] {cell(c)}"
            new, old = cells[-1], cells[0]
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
