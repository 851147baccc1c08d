"""Marked-content property lists named from a page's resources: every distinct list a page names
is converted, whatever their number, so every character keeps its marked-content id. (A budget
summed over a page's lists once left the characters past the first 16,384 lists without one.)"""
import subprocess
import sys

import pytest

import _quarnel
from _paths import FIXTURES
from _sanitizers import UNDER_ASAN

sys.path.insert(0, str(FIXTURES / "document"))
from make_pdf import marked_chars_doc  # noqa: E402


def chars(page):
    stack, out = list(page), []
    while stack:
        item = stack.pop()
        if isinstance(item, _quarnel.LTChar):
            out.append(item)
        elif hasattr(item, "__iter__"):
            stack.extend(item)
    return out


@pytest.mark.parametrize("n, props", [
    (20000, lambda i: b"<< /MCID %d /Lang (en) /E (x) >>" % i),
    (40000, lambda i: b"<< /MCID %d >>" % i),
])
def test_every_character_keeps_its_mcid(n, props):
    (page,) = _quarnel.extract_pages(marked_chars_doc(n, props))
    found = chars(page)
    assert len(found) == n
    assert sorted(c.mcid for c in found) == list(range(n))
    assert {c.tag for c in found} == {"Span"}


def zeros(n):
    return b"[" + b"0 " * n + b"]"


# Object `first` on, the object every list names: past the per-list bound of values on its own,
# written as an array, a dictionary, the end of a chain of references, or on a cycle.
NAMED = {
    "array": lambda first: [zeros(70000)],
    "dictionary": lambda first: [b"<< " + b"".join(b"/K%d 0 " % i for i in range(70000)) + b">>"],
    "chain": lambda first: [b"%d 0 R" % (first + k + 1) for k in range(10)] + [zeros(70000)],
    "cycle": lambda first: [b"[%d 0 R " % (first + 1) + b"0 " * 69999 + b"]", b"[%d 0 R]" % first],
}


LIMITED = r"""
import os, resource, sys
import _quarnel
data = open(sys.argv[1], "rb").read()
if sys.argv[2] == "limited":
    vm = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (vm + 256 * 2**20, resource.RLIM_INFINITY))
try:
    (page,) = _quarnel.extract_pages(data)
    stack, mcids = list(page), []
    while stack:
        item = stack.pop()
        if isinstance(item, _quarnel.LTChar):
            mcids.append(item.mcid)
        elif hasattr(item, "__iter__"):
            stack.extend(item)
    print(*sorted(mcids))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.parametrize("shape", NAMED)
def test_lists_naming_one_large_object_keep_every_mcid(shape, tmp_path):
    # 2,000 lists << /MCID i /X N 0 R >>, one a character: the object is converted once for the
    # page, not once a list, and no list loses its MCID to it. Converted once a list, the lists
    # held 2,000 copies of 65,536 values (9.6 GB, 107 s): the page is read in a child whose
    # address space may grow by 256 MiB (the page takes about 10 MiB, the threads' reservations
    # 136 MiB), where that is MemoryError. (AddressSanitizer reserves more than any such limit
    # leaves: under it, only the result is checked.)
    n = 2000
    named = 7 + n  # right after the lists
    data = marked_chars_doc(n, lambda i: b"<< /MCID %d /X %d 0 R >>" % (i, named), NAMED[shape](named))
    path = tmp_path / "lists.pdf"
    path.write_bytes(data)
    limit = "unlimited" if UNDER_ASAN else "limited"
    out = subprocess.run([sys.executable, "-c", LIMITED, str(path), limit],
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == [str(i) for i in range(n)], out.stdout[:200]
