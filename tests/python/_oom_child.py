"""The child process of the out-of-memory matrices (tests/python/test_out_of_memory.py and
bench/oom_matrix.py): one road run under one failing Python allocation or under an address-space
limit, in a process of its own, reporting how it ended.

    python _oom_child.py nomemory ROAD PDF N[,N...]   one line "N OUTCOME" per N
    python _oom_child.py rlimit ROAD PDF +K[,+K...]    one line "+K OUTCOME" per limit of K MiB
                                                       over the address space in use
    python _oom_child.py cold ROAD PDF K DIGEST        the road run once, in this process, under
                                                       a limit of K MiB in all (0: none), or of K
                                                       MiB over the address space in use ("+K");
                                                       "full" when the result's digest is DIGEST
                                                       ("-": prints the digest)

Except in "cold", the road is imported and run once first (warm), its result kept as the reference; then every
case runs in a child forked from this warm process, so cases are isolated from one another and
cost no start-up. OUTCOME is "full" (the same result as the reference), "MemoryError", "partial"
(another result), "<type>: <message>" for another exception, or "signal <n>" / "exit <n>" for a
case whose process did not finish normally. With QUARNEL_OOM_TRACEBACK set, the traceback of
every other exception goes to standard error.
"""
import asyncio
import hashlib
import os
import resource
import signal
import sys

import _quarnel as q


def walk(node, out):
    """Every layout object below `node`, depth first: its type, box and text. A container that
    cannot be iterated (TypeError) is taken as a leaf, as a caller looking for leaves would."""
    out.append((type(node).__name__, tuple(getattr(node, "bbox", ())),
                node.get_text() if hasattr(node, "get_text") else None))
    try:
        children = list(node)
    except TypeError:
        return
    for child in children:
        walk(child, out)


def walked(pages):
    out = []
    for page in pages:
        walk(page, out)
    return out


def outline(pages):
    return [(page.pageid, len(list(page))) for page in pages]


class SubParams(q.LAParams):
    """A class Python derives from one of ours: CPython allocates its instances."""


async def async_pages(data):
    return [page async for page in q.extract_pages_async(data)]


def roads(data):
    doc = q.PDFDocument(data)
    geoms = [{"page_bbox": tuple(box), "mediabox": tuple(box), "initial_doctop": 0.0,
              "force_crop": False} for box in doc.page_mediaboxes()]

    def params(p):
        return (type(p).__name__, p.line_overlap, p.char_margin, p.line_margin, p.word_margin,
                p.boxes_flow, p.detect_vertical, p.all_texts)

    # Each road: (run, make the value comparable). `run` is what happens under the failure; the
    # second part runs after it, with allocations working again.
    return {
        "extract_pages": (lambda: walked(q.extract_pages(data)), None),
        "process_pages": (lambda: walked(q.process_pages(doc)), None),
        "get_pages": (lambda: q.PDFDocument(data).get_pages(),
                      lambda pages: [(p.pageid, repr(p.mediabox)) for p in pages]),
        "attrs": (lambda: q.PDFDocument(data).get_pages()[0].attrs, repr),
        "resources": (lambda: q.PDFDocument(data).get_pages()[0].resources, repr),
        "tables": (lambda: q.extract_tables_from_document(doc, geoms), repr),
        "extract_text": (lambda: q.extract_text(data), None),
        "extract_pages_async": (lambda: walked(asyncio.run(async_pages(data))), None),
        # The calls alone, for large books: a page is read only for its count of objects.
        "extract_pages call": (lambda: q.extract_pages(data), outline),
        "process_pages call": (lambda: q.process_pages(doc), outline),
        "LAParams": (q.LAParams, params),
        "LAParams subclass": (SubParams, params),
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


def in_fork(case):
    """Runs case() in a forked child; its line, or how the child ended."""
    r, w = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            text = case()
        except BaseException as e:  # noqa: BLE001
            text = "harness %s" % type(e).__name__
        os.write(w, text.encode("utf-8", "replace"))
        os._exit(0)
    os.close(w)
    chunks = []
    while chunk := os.read(r, 65536):
        chunks.append(chunk)
    os.close(r)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return "signal %d" % os.WTERMSIG(status)
    if os.WEXITSTATUS(status) != 0:
        return "exit %d" % os.WEXITSTATUS(status)
    return b"".join(chunks).decode("utf-8", "replace")


def address_space_in_use():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize in /proc/self/status")


def digest(value):
    return hashlib.sha256(repr(value).encode("utf-8", "surrogatepass")).hexdigest()[:16]


def main(argv):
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
    if mode == "nomemory":
        import _testcapi

        for n in cases:
            got = in_fork(lambda: outcome(run, comparable, reference,
                                          lambda: _testcapi.set_nomemory(int(n), int(n) + 1),
                                          _testcapi.remove_mem_hooks))
            print(n, got, flush=True)
    elif mode == "rlimit":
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
