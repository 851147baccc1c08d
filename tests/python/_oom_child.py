"""The child process of the out-of-memory matrices (tests/python/test_out_of_memory.py and
bench/oom_matrix.py): calls run under one failing Python allocation or under an address-space
limit, each in a process of its own, reporting how they ended.

    python _oom_child.py matrix CASES POINTS [SECONDS]
                              every entry point named in CASES (a JSON list of the case names
                              of _oom_cases.py) under each failure point of POINTS; one JSON
                              line [case, N, OUTCOME] per pair; a case still running after
                              SECONDS (default 60) is "hang"; a sequence case
                              (_oom_cases.sequence_cases) is walked to its end under the
                              failure and compared item by item with the walk without it.
                              POINTS: N[,N...]; or, with a C allocator, "every" (each
                              allocation the call makes, and the first past them), "spread:K"
                              (K points spread evenly over them, the first and last included)
                              or "last:K" (each of the last K, and the first past them);
                              any of these followed by "@J/N": every Nth of them from the Jth
    python _oom_child.py rlimit ROAD PDF +K[,+K...]    one line "+K OUTCOME" per limit of K MiB
                                                       over the address space in use
    python _oom_child.py cold ROAD PDF K DIGEST        the road run once, in this process, under
                                                       a limit of K MiB in all (0: none), or of K
                                                       MiB over the address space in use ("+K");
                                                       "full" when the result's digest is DIGEST
                                                       ("-": prints the digest)

In "matrix", this process only imports the module and makes the table of cases: the reference
result of each case and every failure point run in children forked from it, so cases are
isolated from one another, cost no start-up, and never find what an earlier call cached. Under
failure point N, allocation number N after the call starts fails: of Python's allocator
(`_testcapi.set_nomemory(N, N + 1)`), or of the C allocator when $QUARNEL_OOM_ALLOCATOR names
a C one and its library is preloaded (_failalloc.py). OUTCOME is "full" (the result the same call gives without the failure, an exception
included: copy.copy raises TypeError), "MemoryError" (after which the same call, made again
where it changes nothing, gave the full result), "MemoryError, then <what the call made again
gave>", "exception lost by CPython" (a call whose result is an exception ended in CPython's
SystemError "error return without exception set"), "partial" (another result), "<type>:
<message>" for another exception, "hang", or
"signal <n>" / "exit <n>" for a child that did not finish normally. With QUARNEL_OOM_TRACEBACK
set, the traceback of every other exception goes to standard error.
"""
import asyncio
import hashlib
import json
import os
import resource
import signal
import sys

import _quarnel as q


def content(pages):
    """What the pages hold, as a digest: every layout object in them, depth first, with every
    public value it gives, its text and its instance dictionary, by repr (exact for floats;
    the other values they hold, names and graphic states, repr what they hold). Two walks are
    equal only when every page holds the same objects with the same values: a page handed out
    with its id and box but not its objects differs."""
    from _oom_cases import layout_values

    h = hashlib.sha256()
    members = {}
    stack = list(reversed(pages))
    while stack:
        node = stack.pop()
        cls = type(node)
        if cls not in members:
            members[cls] = layout_values(cls)
        values = [cls.__name__] + [getattr(node, m) for m in members[cls]]
        if hasattr(node, "get_text"):
            values.append(node.get_text())
        if hasattr(node, "__dict__"):
            values.append(node.__dict__)
        h.update(repr(values).encode("utf-8", "surrogatepass"))
        if not isinstance(node, (q.LTChar, q.LTAnno)):
            try:
                stack.extend(reversed(list(node)))
            except TypeError:
                pass
    return h.hexdigest()


async def async_pages(data):
    return [page async for page in q.extract_pages_async(data)]


def roads(data):
    doc = q.PDFDocument(data)
    geoms = [{"page_bbox": tuple(box), "mediabox": tuple(box), "initial_doctop": 0.0,
              "force_crop": False} for box in doc.page_mediaboxes()]

    # Each road: (run, make the value comparable). `run` is what happens under the limit; the
    # second part runs after it.
    return {
        "extract_pages": (lambda: content(q.extract_pages(data)), None),
        "process_pages": (lambda: content(q.process_pages(doc)), None),
        "tables": (lambda: q.extract_tables_from_document(doc, geoms), repr),
        "extract_text": (lambda: q.extract_text(data), None),
        "extract_pages_async": (lambda: content(asyncio.run(async_pages(data))), None),
        # The calls alone, for large books: their pages are read after the call, one at a time.
        "extract_pages call": (lambda: q.extract_pages(data), content),
        "process_pages call": (lambda: q.process_pages(doc), content),
    }


def outcome(run, comparable, reference, arm, disarm):
    try:
        arm()
        try:
            value = run()
        finally:
            disarm()
    except MemoryError:
        return "MemoryError"
    except BaseException as e:  # noqa: BLE001 - every other ending is a finding
        if os.environ.get("QUARNEL_OOM_TRACEBACK"):
            import traceback

            traceback.print_exc()
        return ("%s: %s" % (type(e).__name__, e)).replace("\n", " ")[:300]
    return "full" if comparable(value) == reference else "partial"


def in_fork(case, timeout=None):
    """Runs case() in a forked child; its line, or how the child ended ("hang" once it has run
    for `timeout` seconds)."""
    r, w = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        if timeout:
            signal.signal(signal.SIGALRM, signal.SIG_DFL)
            signal.alarm(timeout)
        try:
            text = case()
        except BaseException as e:  # noqa: BLE001
            text = "harness %s: %s" % (type(e).__name__, e)
        os.write(w, text.encode("utf-8", "replace"))
        os._exit(0)
    os.close(w)
    chunks = []
    while chunk := os.read(r, 65536):
        chunks.append(chunk)
    os.close(r)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        if timeout and os.WTERMSIG(status) == signal.SIGALRM:
            return "hang"
        return "signal %d" % os.WTERMSIG(status)
    if os.WEXITSTATUS(status) != 0:
        return "exit %d" % os.WEXITSTATUS(status)
    return b"".join(chunks).decode("utf-8", "replace")


LOST_BY_CPYTHON = "exception lost by CPython"


def ending(run):
    """repr of the described result of run(), or "raises <type>: <message>"."""
    from _oom_cases import describe

    try:
        value = run()
    except BaseException as e:  # noqa: BLE001
        return "raises %s: %s" % (type(e).__name__, e)
    return repr(describe(value))


def shown(e):
    return ("%s: %s" % (type(e).__name__, e)).replace("\n", " ")[:300]


def matrix_case(case, n, reference, hooks):
    """One call of `case` under failure point n, in this (forked) process."""
    made = case.make()
    arm = hooks.arming(n)
    try:
        arm()
        try:
            value = case.call(made)
        finally:
            hooks.disarm()
    except MemoryError:
        if not case.rereads:
            return "MemoryError"
        again = ending(lambda: case.call(case.make() if case.fresh else made))
        return "MemoryError" if again == reference else "MemoryError, then " + again[:200]
    except BaseException as e:  # noqa: BLE001 - every other ending is a finding
        if "raises " + "%s: %s" % (type(e).__name__, e) == reference:
            return "full"
        if (reference.startswith("raises ") and isinstance(e, SystemError)
                and str(e) == "error return without exception set"):
            # CPython 3.11 loses an exception on its way out of a call when one allocation
            # fails at a point of its unwinding: copy.copy of a pure-Python class whose
            # __reduce_ex__ raises, or int("x"), end so too.
            return LOST_BY_CPYTHON
        if os.environ.get("QUARNEL_OOM_TRACEBACK"):
            import traceback

            traceback.print_exc()
        return shown(e)
    try:
        got = ending(lambda: value)
    except BaseException as e:  # noqa: BLE001
        return "describing: " + shown(e)
    return "full" if got == reference else "partial"


def handed_items(value):
    from _oom_cases import describe

    return [repr(describe(item)) for item in value.items]


def handed_case(case, n, reference, hooks):
    """One walk of a sequence case (_oom_cases.sequence_cases) under failure point n: "full"
    (the failure was not met), "MemoryError" (met, and every item was handed out as without the
    failure: a failed call's item by the next call, then the rest in order; in a walk of values,
    the one that raised), "exception lost by CPython" (every item was handed out, but an error
    among them reached the walk as the context of CPython's MemoryError), or what was handed out
    instead."""
    from _oom_cases import MEMORY_ERROR, WalkCase, describe

    made = case.make()
    try:
        value = case.walk(made, hooks.arming(n), hooks.disarm)
    except BaseException as e:  # noqa: BLE001 - the walk ends only at its end
        if os.environ.get("QUARNEL_OOM_TRACEBACK"):
            import traceback

            traceback.print_exc()
        return shown(e)
    got = handed_items(value)
    if got == reference:
        if value.lost:
            return LOST_BY_CPYTHON
        return "MemoryError" if value.failures else "full"
    if isinstance(case, WalkCase):
        raised = repr(describe(MEMORY_ERROR))
        wrong = [i for i, (g, r) in enumerate(zip(got, reference)) if g not in (r, raised)]
        if not wrong and len(got) == len(reference):
            return "MemoryError"
        return "partial: values %s differ" % wrong[:10]
    return "handed out items %s of %d" % (reference_positions(got, reference), len(reference))


def reference_positions(got, reference):
    """Where each item handed out stands in the unfailed sequence (-1: nowhere), matched in
    order, as items may repeat."""
    out, at = [], 0
    for item in got:
        later = [j for j in range(at, len(reference)) if reference[j] == item]
        j = later[0] if later else (reference.index(item) if item in reference else -1)
        out.append(j)
        at = j + 1 if j >= 0 else at
    return out


# Past every allocation a call makes: arming it only counts them.
UNREACHED = 1 << 60


def allocations(case, hooks):
    """How many allocations the call (or walk) of `case` makes, counted in this process."""
    made = case.make()
    if hasattr(case, "walk"):
        case.walk(made, hooks.arming(UNREACHED), hooks.disarm)
    else:
        hooks.arm(UNREACHED)
        try:
            case.call(made)
        except BaseException:  # noqa: BLE001 - a call whose result is an exception
            pass
        finally:
            hooks.disarm()
    return str(hooks.count())


def failure_points(wanted, case, hooks, timeout):
    """The points of `wanted` (see the module's head) for `case`."""
    if "/" in wanted:
        # One share of them, so that children run the points of one case side by side.
        wanted, share = wanted.rsplit("@", 1)
        part, parts = (int(x) for x in share.split("/"))
        return failure_points(wanted, case, hooks, timeout)[part::parts]
    if not wanted.startswith(("every", "spread:", "last:")):
        return [int(n) for n in wanted.split(",")]
    if not hooks.counts:
        raise SystemExit("points %r need a C allocator, which counts allocations" % wanted)
    made = in_fork(lambda: allocations(case, hooks), timeout)
    if not made.isdigit():
        raise SystemExit("counting the allocations of %s: %s" % (case.name, made))
    total = int(made)
    if wanted == "every":
        return list(range(total + 1))
    if wanted.startswith("last:"):
        return list(range(max(0, total - int(wanted.split(":", 1)[1])), total + 1))
    k = max(2, int(wanted.split(":", 1)[1]))
    return sorted({round(i * total / (k - 1)) for i in range(k)})


def run_matrix(names, wanted, timeout):
    from _failalloc import Hooks
    from _oom_cases import all_cases, first_use_cases, sequence_cases

    hooks = Hooks()
    cases = {**all_cases()[0], **first_use_cases()}
    sequences = sequence_cases()
    for name in names:
        if name in sequences:
            case = sequences[name]
            reference = json.loads(in_fork(
                lambda: json.dumps(handed_items(case.walk(case.make()))), timeout))
            run = handed_case
        else:
            case = cases[name]
            reference = in_fork(lambda: ending(lambda: case.call(case.make())), timeout)
            run = matrix_case
        for n in failure_points(wanted, case, hooks, timeout):
            got = in_fork(lambda: run(case, n, reference, hooks), timeout)
            print(json.dumps([name, n, got]), flush=True)


def address_space_in_use():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def digest(value):
    return hashlib.sha256(repr(value).encode("utf-8", "surrogatepass")).hexdigest()[:16]


def main(argv):
    if argv[1] == "matrix":
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        run_matrix(json.loads(argv[2]), argv[3], int(argv[4]) if len(argv) > 4 else 60)
        return
    mode, road, path, cases = argv[1], argv[2], argv[3], argv[4].split(",")
    with open(path, "rb") as f:
        data = f.read()
    run, comparable = roads(data)[road]
    comparable = comparable or (lambda v: v)
    if mode == "cold":
        limit = int(cases[0].lstrip("+")) * 2**20
        if cases[0].startswith("+"):
            limit += address_space_in_use()
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        expected = argv[5]
        got = outcome(run, lambda v: digest(comparable(v)), expected, lambda: None, lambda: None)
        print(cases[0], digest(comparable(run())) if expected == "-" else got, flush=True)
        return
    reference = comparable(run())
    if mode == "rlimit":
        mib = 2**20
        for limit in cases:
            def arm(limit=limit):
                cap = address_space_in_use() + int(limit.lstrip("+")) * mib
                resource.setrlimit(resource.RLIMIT_AS, (cap, resource.RLIM_INFINITY))

            got = in_fork(lambda: outcome(run, comparable, reference, arm, lambda: None))
            print(limit, got, flush=True)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    main(sys.argv)
