"""Plane: strict overlap queries over Python objects, identity removal, all-or-nothing batches,
counting and iteration inside the plane's own box, and strong references to what it holds."""
import gc
import sys
import weakref

import pytest

import _quarnel
from _quarnel import Plane


class Box:
    def __init__(self, x0, y0, x1, y1):
        self.bbox = (x0, y0, x1, y1)


class Attrs:
    def __init__(self, x0, y0, x1, y1, bbox=None):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        if bbox is not None:
            self.bbox = bbox


def ids(objs):
    return sorted(id(o) for o in objs)


@pytest.mark.parametrize("bulk", [False, True])
def test_strict_overlap(bulk):
    plane = Plane((0, 0, 100, 100))
    a, p = Box(5, 5, 10, 10), Box(5, 5, 5, 5)
    if bulk:
        plane.extend([a, p])
    else:
        plane.add(a)
        plane.add(p)
    assert ids(plane.find((0, 0, 6, 6))) == ids([a, p])
    assert plane.find((10, 0, 20, 20)) == []
    assert plane.find((0, 10, 20, 20)) == []
    assert plane.find((0, 0, 10, 10)) == [a, p] or ids(plane.find((0, 0, 10, 10))) == ids([a, p])


def test_outside_own_box_found_but_not_counted():
    plane = Plane((0, 0, 100, 100))
    inside, outside = Box(1, 1, 2, 2), Box(200, 200, 300, 300)
    plane.add(inside)
    plane.add(outside)
    assert plane.find((150, 150, 250, 250)) == [outside]
    assert len(plane) == 1
    assert list(plane) == [inside]


def test_box_read_from_attributes_when_bbox_is_not_a_tuple():
    plane = Plane((0, 0, 100, 100))
    obj = Attrs(50, 50, 60, 60, bbox=[0, 0, 1, 1])
    plane.add(obj)
    assert plane.find((0, 0, 2, 2)) == []
    assert plane.find((55, 55, 56, 56)) == [obj]
    with pytest.raises(AttributeError):
        plane.add(object())
    with pytest.raises(TypeError):
        plane.add(Attrs(0, 0, "1", 1))


def test_extend_is_all_or_nothing():
    plane = Plane((0, 0, 100, 100))
    with pytest.raises(AttributeError):
        plane.extend([Box(1, 1, 2, 2), Box(3, 3, 4, 4), object()])
    assert len(plane) == 0
    with pytest.raises(TypeError):
        plane.extend(Box(i, i, i + 1, i + 1) for i in range(3))
    with pytest.raises(TypeError):
        plane.extend(iter([Box(1, 1, 2, 2)]))
    plane.extend(())
    # Nothing was added, so the first real batch is still the bulk load.
    objs = [Box(i, i, i + 1, i + 1) for i in range(10)]
    plane.extend(tuple(objs))
    assert len(plane) == 10


def test_remove_by_identity():
    plane = Plane((0, 0, 100, 100))
    bulk = [Box(i, i, i + 1, i + 1) for i in range(5)]
    plane.extend(bulk)
    later = Box(1, 1, 2, 2)
    plane.add(later)
    assert plane.remove(Box(1, 1, 2, 2)) is False
    for obj in (bulk[1], later):
        assert plane.remove(obj) is True
        assert plane.remove(obj) is False
        assert obj not in plane.find((0, 0, 100, 100))
        assert obj not in list(plane)
    assert len(plane) == 4
    twice = Box(50, 50, 51, 51)
    plane.add(twice)
    plane.add(twice)
    assert plane.remove(twice) is True
    assert plane.find((50, 50, 51, 51)) == [twice]
    plane.add(bulk[1])  # removed objects may come back, through the dynamic tree
    assert bulk[1] in plane.find((1, 1, 2, 2))


def test_iterator_is_a_snapshot_and_not_a_module_attribute():
    plane = Plane((0, 0, 100, 100))
    a, b = Box(1, 1, 2, 2), Box(3, 3, 4, 4)
    plane.extend([a, b])
    it = iter(plane)
    assert type(it).__name__ == "PyPlaneIter"
    assert not hasattr(_quarnel, "PyPlaneIter")
    assert iter(it) is it
    plane.remove(a)
    assert ids(list(it)) == ids([a, b])
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)
    assert list(plane) == [b]


def test_arguments():
    Plane((0, 0, 100, 100), gridsize=10)
    Plane(bbox=(0, 0, 100, 100))
    for bad in (2.5, None, "5"):
        with pytest.raises(TypeError, match="gridsize"):
            Plane((0, 0, 100, 100), gridsize=bad)
    with pytest.raises(OverflowError):
        Plane((0, 0, 100, 100), gridsize=2**31)
    with pytest.raises(TypeError, match="bbox"):
        Plane([0, 0, 100, 100])
    plane = Plane((0, 0, 100, 100))
    with pytest.raises(TypeError, match="bbox"):
        plane.find([0, 0, 1, 1])


def test_reentrant_use_gets_borrow_error():
    plane = Plane((0, 0, 100, 100))

    class Sneaky:
        y0 = x1 = y1 = 1

        @property
        def x0(self):
            plane.find((0, 0, 1, 1))
            return 0

    with pytest.raises(RuntimeError, match="borrow"):
        plane.add(Sneaky())
    assert len(plane) == 0


def test_holds_references_and_collects_cycles():
    plane = Plane((0, 0, 100, 100))
    obj = Box(1, 1, 2, 2)
    ref = weakref.ref(obj)
    plane.add(obj)
    plane.remove(obj)
    del obj
    gc.collect()
    assert ref() is not None  # removed objects stay held by the plane
    # A cycle through the plane and the object it holds is collected.
    holder = Box(1, 1, 2, 2)
    holder.plane = plane
    plane.add(holder)
    it = iter(plane)
    holder.it = it
    del plane, holder, it
    gc.collect()
    assert ref() is None


def test_many_objects():
    plane = Plane((0, 0, 1000, 1000))
    objs = [Box(x, y, x + 1, y + 1) for x in range(100) for y in range(100)]
    plane.extend(objs)
    got = plane.find((10.5, 10.5, 12.5, 12.5))
    assert ids(got) == ids([o for o in objs if 10 <= o.bbox[0] <= 12 and 10 <= o.bbox[1] <= 12])
    assert sys.getrefcount(objs[0]) >= 3
