"""Run as a child process by test_bare_instances.py: makes instances of the module's classes that
never ran their constructor and reads and calls everything on them.

    python _bare_probe.py all        every class, then every module function given bare instances
    python _bare_probe.py NAME       one class only (to name every class that kills the process)
    python _bare_probe.py --list     the names of the classes only

Prints "CLASS <name>" before each class (flushed), so that a process killed by a signal names
the class it was in, and "FUNCTIONS" before the module functions. A member of a bare instance
that hands back an instance value instead of raising is printed as "VALUE <class>.<member>";
the run ends with "PROBED <n>"."""
import asyncio
import copy
import gc
import inspect
import os
import pickle
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import _quarnel  # noqa: E402
from _long_pdf import long_pdf  # noqa: E402

# Dunder members worth calling on their own besides the public names: the slots Python code
# reaches through builtins.
DUNDERS = ["__repr__", "__str__", "__len__", "__iter__", "__next__", "__aiter__", "__anext__",
           "__bool__", "__hash__", "__eq__", "__lt__", "__getitem__", "__contains__", "__enter__",
           "__exit__", "__call__", "__dict__", "__sizeof__", "__reduce_ex__", "__getstate__"]


def warm_up():
    """Runs the roads whose classes are not module attributes, so that their types exist."""
    data = long_pdf(2, lines=3, ruled=True)
    doc = _quarnel.PDFDocument(data)
    page = next(iter(_quarnel.extract_pages(data)))
    list(iter(page))
    for item in page:
        if hasattr(item, "__iter__"):
            list(item)
    plane = _quarnel.Plane((0.0, 0.0, 100.0, 100.0))
    list(iter(plane))
    box = (0.0, 0.0, 612.0, 792.0)
    geometries = [{"page_bbox": box, "mediabox": box, "initial_doctop": 0.0, "force_crop": False}] * 2
    list(_quarnel.extract_tables_stream_from_document(doc, geometries))

    async def drain():
        async for _ in _quarnel.extract_pages_async(data):
            pass

    asyncio.run(drain())


def module_classes():
    """Every class the module defines: its attributes, and the types of the objects its roads
    hand out without naming them."""
    warm_up()
    found = {}
    for name, value in vars(_quarnel).items():
        if isinstance(value, type):
            found[f"{value.__module__}.{value.__qualname__}"] = value
    for obj in gc.get_objects():
        if isinstance(obj, type) and getattr(obj, "__module__", None) == "_quarnel":
            found.setdefault(f"_quarnel.{obj.__qualname__}", obj)
    return sorted(found.items())


def bare_makers(cls):
    """Ways to get an instance of `cls` that never ran its constructor."""
    yield "new", lambda: cls.__new__(cls)
    try:
        sub = type("Bare" + cls.__name__, (cls,), {"__init__": lambda self, *a, **k: None})
    except TypeError:
        return  # a final class
    yield "subclass_new", lambda: sub.__new__(sub)
    yield "subclass_call", sub


def instance_data(cls, name):
    """Whether `name` is an instance value of `cls` (a property or a C-level attribute), not a
    class-level constant or a callable."""
    try:
        attr = inspect.getattr_static(cls, name)
    except AttributeError:
        return False
    return isinstance(attr, (property, types.GetSetDescriptorType, types.MemberDescriptorType))


def ignore(fn, *args):
    try:
        return fn(*args)
    except Exception:
        return None


PLAUSIBLE = [0, "x", b"%PDF-1.4\n", (0.0, 0.0, 1.0, 1.0)]


def poke(obj, cls, label, bares):
    names = [n for n in dir(cls) if not n.startswith("_")] + DUNDERS
    for name in names:
        try:
            value = getattr(obj, name)
        except Exception:
            continue
        if (not name.startswith("_") and instance_data(cls, name)
                and not issubclass(cls, BaseException)):
            print(f"VALUE {label}.{name} = {value!r:.60}", flush=True)
        if not callable(value) or isinstance(value, type):
            continue
        ignore(value)
        for arg in PLAUSIBLE + bares:
            ignore(value, arg)
    for fn in (repr, str, len, list, bool, hash, copy.copy, copy.deepcopy, pickle.dumps, vars):
        ignore(fn, obj)
    ignore(pickle.dumps, obj, 0)
    ignore(lambda: obj == obj)
    ignore(setattr, obj, "x0", 1.0)
    ignore(delattr, obj, "x0")
    ignore(setattr, obj, "text", "t")


def bare_instances(classes):
    out = []
    for _, cls in classes:
        obj = ignore(lambda: cls.__new__(cls))
        if obj is not None:
            out.append(obj)
    return out


def probe_class(cls, bares):
    label = cls.__qualname__
    for how, make in bare_makers(cls):
        try:
            obj = make()
        except Exception:
            continue
        poke(obj, cls, f"{label}[{how}]", bares)
        del obj
        gc.collect()


def probe_functions(bares):
    for name, fn in sorted(vars(_quarnel).items()):
        if isinstance(fn, type) or not callable(fn):
            continue
        print(f"FUNCTION {name}", flush=True)
        for bare in bares:
            ignore(fn, bare)
            ignore(fn, b"%PDF-1.4\n", bare)


def main(which):
    os.chdir(os.environ.get("QUARNEL_BARE_WORKDIR", "."))
    classes = module_classes()
    if which == "--list":
        for name, _ in classes:
            print(name)
        return
    bares = bare_instances(classes)
    probed = 0
    for name, cls in classes:
        if which not in ("all", name):
            continue
        print(f"CLASS {name}", flush=True)
        probe_class(cls, bares)
        probed += 1
    if which == "all":
        print("FUNCTIONS", flush=True)
        probe_functions(bares)
    print(f"PROBED {probed}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
