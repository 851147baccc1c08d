"""Every shape of the made-once table (tests/core/madeonce/made_once_shapes.hpp: each kind of value
a structure is made from, written in place or by reference, named once, by many names, pages,
objects or items, and past what a cache keeps), and the same shapes at the sizes that showed a
cost per use, on every road. The counting test holds the number of structures made; this shows
what each road costs.

    .venv/bin/python bench/made_once_bench.py --python /path/to/old/.venv/bin/python \\
        --python .venv/bin/python [--uses 2000] [--shapes SUBSTRING,...] [--roads text,pages] \\
        [--no-large] [--repeat 1] [--timeout 60] [--jobs 3] [--limit-gib 7]

The files are written by bench/made_once_shapes.cpp, which this script compiles (g++ and zlib);
the large shapes are put into object streams with qpdf when it is installed, as the files that
showed the costs were. Each (shape, road, interpreter) runs in a child process of its own (the
children of bench/named_many_bench.py): CPU is the child's user+sys over the call, peak the
growth of its peak resident set over the call. "ratio" is the first interpreter's CPU over the
last's; "goal" checks the last against 2 s of CPU and 256 MiB of peak (the 1.6 MB file of one
/W object shared by 20 fonts: 4 s; the 20,000 distinct fonts with one /Differences: 3 s and
512 MiB).
"""
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import _road_table  # noqa: E402
from font_named_many_bench import compress, label  # noqa: E402
from named_many_bench import CHILD, ROADS, cell  # noqa: E402

# Shapes with goals of their own: (CPU s, peak MiB).
GOALS = {
    "cid-w-ref/1-objects-of-700000-by-20-fonts": (4, 256),
    "encoding-differences-ref/20000-distinct-fonts-of-50000-names": (3, 512),
}


def raw_shapes(work, uses, large):
    """The shapes bench/made_once_shapes.cpp writes (compiled here) into `work`/raw, as its
    manifest lists them: [(path, number, name, large)]."""
    writer = work / "made_once_shapes"
    root = HERE.parent
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", str(root / "tests/core"), "-I",
                    str(root / "src/core"), str(HERE / "made_once_shapes.cpp"), "-lz", "-o",
                    str(writer)], check=True)
    raw = work / "raw"
    raw.mkdir(exist_ok=True)
    subprocess.run([str(writer), str(raw), str(uses)] + (["large"] if large else []), check=True)
    out = []
    for line in (raw / "manifest.tsv").read_text().splitlines():
        number, name, _made, _fonts, _images, is_large = line.split("\t")
        out.append((raw / f"{number}.pdf", number, name, is_large == "1"))
    return out


def write_shapes(work, uses, large):
    """The shapes as files in `work`: [(path, name)], the large ones in object streams."""
    shapes = []
    for path, number, name, is_large in raw_shapes(work, uses, large):
        if is_large:
            packed = work / f"{number}.pdf"
            compress(path.read_bytes(), packed)
            path = packed
        shapes.append((path, name))
    return shapes


def main():
    ap = _road_table.parser(__doc__, ROADS, repeat=1)
    ap.add_argument("--uses", type=int, default=2000, help="names, pages, objects, items a row")
    ap.add_argument("--no-large", action="store_true", help="the table only")
    args = ap.parse_args()
    pythons, roads, work, _ = _road_table.setup(args, "made-once-", {})
    shapes = [(p, n) for p, n in write_shapes(work, args.uses, not args.no_large)
              if _road_table.wanted(args, n)]
    print(f"files in {work}; cap {args.limit_gib} GiB; goal: <= 2 s CPU and <= 256 MiB peak")
    for i, py in enumerate(pythons):
        print(f"  [{i}] {label(py)}: {py}")
    got = _road_table.measure(args, pythons, roads, work, [path for path, _ in shapes], CHILD)
    _road_table.table(shapes, roads, got, cell, 9,
                      lambda path, name: f"\n{name} ({path.stat().st_size // 1024} KB)",
                      lambda name: GOALS.get(name, (2, 256)))


if __name__ == "__main__":
    main()
