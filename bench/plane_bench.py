"""Plane against a linear scan: 100,000 Python objects with boxes, then overlap queries.

Prints the time to load the plane (one bulk extend, and the same objects added one by one), the
time per query for the plane and for a linear scan over the same objects, and their ratio.
Every plane answer is checked against the scan's.

    .venv/bin/python bench/plane_bench.py [count] [queries]
"""
import random
import sys
import time

from _quarnel import Plane


class Item:
    __slots__ = ("bbox",)

    def __init__(self, bbox):
        self.bbox = bbox


def scan(items, q):
    x0, y0, x1, y1 = q
    return [o for o in items if o.bbox[0] < x1 and x0 < o.bbox[2] and o.bbox[1] < y1 and y0 < o.bbox[3]]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    queries = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(1)
    side = 10_000.0
    items = []
    for _ in range(count):
        x, y = rng.uniform(0, side), rng.uniform(0, side)
        items.append(Item((x, y, x + rng.uniform(1, 20), y + rng.uniform(1, 20))))
    boxes = []
    for _ in range(queries):
        x, y = rng.uniform(0, side), rng.uniform(0, side)
        boxes.append((x, y, x + 100, y + 100))

    t = time.perf_counter()
    bulk = Plane((0, 0, side, side))
    bulk.extend(items)
    t_bulk = time.perf_counter() - t
    t = time.perf_counter()
    single = Plane((0, 0, side, side))
    for o in items:
        single.add(o)
    t_single = time.perf_counter() - t

    found = 0
    for plane in (bulk, single):
        for q in boxes:
            got = plane.find(q)
            assert sorted(map(id, got)) == sorted(map(id, scan(items, q)))
            found += len(got)

    def per_query(fn):
        t = time.perf_counter()
        for q in boxes:
            fn(q)
        return (time.perf_counter() - t) / len(boxes)

    t_scan = per_query(lambda q: scan(items, q))
    t_static = per_query(bulk.find)
    t_dynamic = per_query(single.find)
    print(f"{count} objects, {queries} queries of 100x100 on a {side:.0f}-unit square, "
          f"{found / (2 * queries):.1f} hits a query (answers checked against the scan)")
    print(f"load: bulk extend {t_bulk * 1e3:.1f} ms, one add at a time {t_single * 1e3:.1f} ms")
    print(f"query: linear scan {t_scan * 1e6:.0f} us")
    print(f"query: Plane (bulk-loaded static tree) {t_static * 1e6:.1f} us, "
          f"{t_scan / t_static:.0f}x faster than the scan")
    print(f"query: Plane (added one by one, R*-tree) {t_dynamic * 1e6:.1f} us, "
          f"{t_scan / t_dynamic:.0f}x faster than the scan")


if __name__ == "__main__":
    main()
