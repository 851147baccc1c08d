"""Time of CMapDB.get_cmap and get_unicode_map for the largest shipped character maps, against
Python's own gzip + json reading of the same file (which builds only the dict, no map).

    .venv/bin/python bench/cmap_bench.py [--repeat N] [--top K]

Every call reads and parses the file again (there is no cache), so the figure is the full cost
of one call. The ratio is our time divided by Python's, so below 1 means quarnel is faster.
"""
import argparse
import gzip
import json
import os
import time

import _quarnel as q
import vexolith


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--top", type=int, default=6)
    args = ap.parse_args()
    folder = os.path.join(os.path.dirname(vexolith.__file__), "cmap")
    files = sorted((f for f in os.listdir(folder) if f.endswith(".json.gz")),
                   key=lambda f: -os.path.getsize(os.path.join(folder, f)))
    cmaps = [f for f in files if not f.startswith("to-unicode-")][:args.top]
    umaps = [f for f in files if f.startswith("to-unicode-")][:args.top]
    print(f"{'map':36} {'gz KiB':>7} {'quarnel ms':>10} {'python ms':>10} {'ratio':>6}")
    for f in cmaps + umaps:
        path = os.path.join(folder, f)
        name = f[:-len(".json.gz")]
        if f.startswith("to-unicode-"):
            ours = best_of(lambda: q.CMapDB.get_unicode_map(name[len("to-unicode-"):]),
                           args.repeat)
        else:
            ours = best_of(lambda: q.CMapDB.get_cmap(name), args.repeat)
        theirs = best_of(lambda: json.load(gzip.open(path)), args.repeat)
        print(f"{name:36} {os.path.getsize(path) / 1024:7.1f} {ours * 1000:10.2f} "
              f"{theirs * 1000:10.2f} {ours / theirs:6.2f}")


if __name__ == "__main__":
    main()
