"""What one await of the async page stream costs the threads that complete it: the C allocations
(malloc and the rest, every `operator new`) made on the calling thread and on the async
runtime's thread per await, over a stream of 300 light pages whose first page was received
before counting. (Its time is not given: an await waits for the workers' page, so on a shared
machine it measures their scheduling more than the await.) The allocations are counted by the tests' failing
allocator (tests/support/fail_alloc.c, built with the tests), armed past every allocation.

    .venv/bin/python bench/async_callables_bench.py [--pages N]
    PYTHONPATH=/path/to/old/site .venv/bin/python bench/async_callables_bench.py   # another build
"""
import argparse
import asyncio
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "python"))
from _failalloc import Hooks, environment, library, start_async_runtime  # noqa: E402
from _long_pdf import long_pdf  # noqa: E402

UNREACHED = 1 << 60


async def one(stream):
    return await stream.__anext__()


async def close(stream):
    await stream.aclose()


def walk(data, pages, allocator):
    """Allocations per await on the counted thread."""
    import _quarnel as q

    start_async_runtime()
    loop = asyncio.new_event_loop()
    stream = q.extract_pages_async(data)
    loop.run_until_complete(one(stream))
    hooks = Hooks(allocator)
    counted = 0
    for _ in range(pages - 1):
        hooks.arm(UNREACHED)
        loop.run_until_complete(one(stream))
        hooks.disarm()
        counted += hooks.count()
    loop.run_until_complete(close(stream))
    loop.close()
    return counted / (pages - 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=300)
    args = parser.parse_args()
    if "quarnel_failalloc" not in os.environ.get("LD_PRELOAD", ""):
        if not library().is_file():
            raise SystemExit("the failing allocator is not built: %s" % library())
        os.execve(sys.executable, [sys.executable, *sys.argv], environment("c"))
    import _quarnel as q

    data = long_pdf(args.pages, lines=2)
    print("module: %s" % q.__file__)
    for label, allocator in (("calling thread", "c-this-thread"),
                             ("runtime's thread", "c-runtime-thread")):
        print("C allocations per await, %-17s %6.1f" % (label + ":", walk(data, args.pages,
                                                                         allocator)))


if __name__ == "__main__":
    main()
