"""The object layer's shapes (bench/object_layer_shapes.py: reference chains, objects spread over
many large object streams, one large /W named by many fonts) and, with --width-runs, the width-run
shapes of bench/made_once_shapes.cpp, on every road, old builds beside new, each cell the median
CPU of --repeat children (peak: the largest).

    .venv/bin/python bench/object_layer_bench.py --python /work/base-3258d69/.venv/bin/python \\
        --python .venv/bin/python [--roads text,pages] [--shapes chain,objstm] [--repeat 3]

Goal: 2 s of CPU and 256 MiB of peak a cell (the 1.6 MB /W shapes: 4 s; the width runs of 400
arrays by 4,000 fonts: 4 s and 512 MiB).
"""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import _road_table  # noqa: E402
from font_named_many_bench import compress  # noqa: E402
from made_once_bench import raw_shapes  # noqa: E402
from named_many_bench import CHILD, ROADS, cell  # noqa: E402
import object_layer_shapes  # noqa: E402

GOALS = {"large-w/": (4, 256), "cid-w-run/400-": (4, 512), "cid-w-run/200-": (4, 512),
         "objstm-again/4000-fonts-": (4, 512)}


def goal(name):
    for prefix, g in GOALS.items():
        if name.startswith(prefix):
            return g
    return (2, 256)


def width_run_shapes(work):
    out = []
    for path, number, name, _ in raw_shapes(work, 2000, True):
        if name.startswith("cid-w-run/") and "-runs-of-" in name or name.startswith("cid-w-ref/1-"):
            packed = work / f"mo-{number}.pdf"
            compress(path.read_bytes(), packed)
            out.append((packed, name + " (qpdf)"))
    return out


def main():
    ap = _road_table.parser(__doc__, ROADS)
    ap.add_argument("--width-runs", action="store_true", help="add the width-run shapes")
    args = ap.parse_args()
    pythons, roads, work, shapes = _road_table.setup(args, "object-layer-",
                                                     object_layer_shapes.SHAPES)
    if args.width_runs:
        shapes += [s for s in width_run_shapes(work) if _road_table.wanted(args, s[1])]
    print(f"files in {work}; median CPU of {args.repeat}, largest peak")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {py}")
    got = _road_table.measure(args, pythons, roads, work, [path for path, _ in shapes], CHILD)

    def heading(path, name):
        cpu_goal, mib_goal = goal(name)
        return f"\n{name} ({path.stat().st_size // 1024} KB; goal {cpu_goal} s, {mib_goal} MiB)"

    _road_table.table(shapes, roads, got, cell, 9, heading, goal)


if __name__ == "__main__":
    main()
