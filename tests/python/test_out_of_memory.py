"""Memory running out ends a call in MemoryError or in its full result: never a crash, another
exception, "cancelled" or a partial result. One Python allocation is made to fail at many places
of each road (and of constructing our classes, also one Python derives from), and address-space
limits are put around the page roads. Every case runs in a child forked from a warm process
(_oom_child.py), so a crash ends one case, and the warm processes run side by side."""
import concurrent.futures
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

from _paths import FIXTURES
from _sanitizers import UNDER_ASAN

CHILD = Path(__file__).resolve().parent / "_oom_child.py"
# pdfLaTeX: 40 pages, each a ruled table, so the table road finds tables on every page.
PDF = FIXTURES / "tables" / "ruled-pages.pdf"

# The first few hundred allocations of a call are where it makes its own objects (the result
# list, the page objects of the first page, the walk); a few later ones reach into later pages.
ROAD_NS = list(range(0, 400, 9)) + [500, 800, 1200, 2000]
CONSTRUCTOR_NS = list(range(30))
ROADS = {
    # Walked to the leaves: every layout object iterated.
    "extract_pages": ROAD_NS,
    "process_pages": ROAD_NS,
    "get_pages": ROAD_NS,
    "attrs": ROAD_NS,
    "resources": ROAD_NS,
    # A table per page, from geometry dicts.
    "tables": ROAD_NS,
    "extract_text": ROAD_NS,
    "LAParams": CONSTRUCTOR_NS,
    "LAParams subclass": CONSTRUCTOR_NS,
}
# MiB of address space over what the process uses before the call. Each worker thread maps a
# stack and a malloc arena of 64 MiB, so on this file calls start to finish between 150 and 250
# MiB: the limits are dense there.
LIMITS = ["+0", "+2", "+8", "+32", "+96", "+136", "+152", "+168", "+184", "+200", "+216", "+1024"]


def capi_missing_reason():
    run = subprocess.run([sys.executable, "-c", "import _testcapi"], capture_output=True)
    return None if run.returncode == 0 else "_testcapi is not installed with this Python"


def run_child(mode, road, cases, *extra, pdf=PDF):
    out = subprocess.run([sys.executable, str(CHILD), mode, road, str(pdf),
                          ",".join(str(c) for c in cases), *extra],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    outcomes = dict(line.split(" ", 1) for line in out.stdout.splitlines())
    assert sorted(outcomes) == sorted(str(c) for c in cases), out.stdout
    return outcomes


@pytest.fixture(scope="module")
def nomemory_outcomes():
    reason = capi_missing_reason()
    if reason:
        pytest.skip(reason)
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for road, ns in ROADS.items():
            # Halves in two warm processes: the long roads would otherwise run last alone.
            jobs[road] = [pool.submit(run_child, "nomemory", road, part)
                          for part in (ns[0::2], ns[1::2])]
        return {road: {k: v for f in fs for k, v in f.result().items()}
                for road, fs in jobs.items()}


@pytest.mark.parametrize("road", list(ROADS))
def test_one_failed_allocation_gives_memory_error_or_the_full_result(nomemory_outcomes, road):
    outcomes = nomemory_outcomes[road]
    wrong = {n: o for n, o in outcomes.items() if o not in ("full", "MemoryError")}
    assert not wrong, wrong
    # The failures reached the call: the matrix is not all full results.
    assert "MemoryError" in outcomes.values()


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
@pytest.mark.parametrize("road", ["extract_pages", "process_pages"])
def test_address_space_limits_give_memory_error_or_the_full_result(road):
    # Pages are laid out on worker threads, which cannot raise to the caller: a page that ran out
    # and a stream whose workers stopped for it must still read as MemoryError.
    reference = run_child("cold", road, ["0"], "-")["0"]
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        # A fresh process per limit: a warm one has the memory of its first call to reuse.
        runs = [pool.submit(run_child, "cold", road, [limit], reference) for limit in LIMITS]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    wrong = {k: o for k, o in outcomes.items() if o not in ("full", "MemoryError")}
    assert not wrong, wrong
    assert outcomes["+0"] == "MemoryError"
    assert outcomes["+1024"] == "full"


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
def test_an_async_stream_without_memory_for_its_threads_raises_memory_error():
    # Under these limits the stream's threads cannot map their stacks: that is memory running
    # out, not a failure of another kind.
    reference = run_child("cold", "extract_pages_async", ["0"], "-")["0"]
    limits = ["+0", "+16", "+24", "+4096"]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(run_child, "cold", "extract_pages_async", [limit], reference)
                for limit in limits]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    assert outcomes == {"+0": "MemoryError", "+16": "MemoryError", "+24": "MemoryError",
                        "+4096": "full"}


@pytest.mark.skipif(UNDER_ASAN, reason="AddressSanitizer reserves more address space than any "
                    "limit leaves")
def test_a_stream_that_cannot_be_inflated_for_lack_of_memory_is_not_cut_short(tmp_path):
    # 64 MiB of content (a few hundred KB deflated) ending in the page's only text: a decoder
    # that kept what it had inflated when memory ran out would give the page without its text.
    sys.path.insert(0, str(FIXTURES / "document"))
    from make_pdf import build_pdf
    body = b" " * (64 << 20) + b"\nBT /F1 12 Tf 50 50 Td (END) Tj ET"
    deflated = zlib.compress(body, 1)
    pdf = tmp_path / "inflates-to-64-mib.pdf"
    pdf.write_bytes(build_pdf({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >> >>",
        4: b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(deflated) + deflated
           + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }))
    reference = run_child("cold", "extract_text", ["0"], "-", pdf=pdf)["0"]
    limits = ["+150", "+300", "+4096"]
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        runs = [pool.submit(run_child, "cold", "extract_text", [limit], reference, pdf=pdf)
                for limit in limits]
        outcomes = {k: v for f in runs for k, v in f.result().items()}
    # Inflating alone needs more than 150 MiB; how much more the call needs depends on its threads.
    assert outcomes["+150"] == "MemoryError"
    assert outcomes["+300"] in ("MemoryError", "full")
    assert outcomes["+4096"] == "full"
