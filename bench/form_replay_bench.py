"""Forms replayed many times over: CPU time per page when each page draws one form 50,000
times, the form made of one kind of operator (4,000 of them; the file is a few KB), on the text
and layout-object roads. Each (shape, road) runs in a child process of its own:

    .venv/bin/python bench/form_replay_bench.py [--python PATH ...] [--pages 5] [--timeout 300]

--python may be given more than once (an old build's interpreter beside this one). The aim:
every file of at most 100 KB within 2 s a page.
"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))
sys.path.insert(0, HERE)
import _child  # noqa: E402
from _long_pdf import form_replay_pdf  # noqa: E402

# One operator (with its operands) of each kind; the form repeats it to 4,000 operators.
KINDS = {
    "q-Q": (b"q Q\n", 2),
    "cm": (b"1 0 0 1 0 0 cm\n", 1),
    "font": (b"/F1 1 Tf\n", 1),
    "text-objects": (b"BT ET\n", 2),
    "colour": (b"0.5 g\n", 1),
    "marked": (b"/P BMC EMC\n", 2),
    "empty-show": (b"BT () Tj ET\n", 3),
    "paths": (b"0 0 m 1 1 l S\n", 3),
}


def form_file(kind, pages, ops=4000):
    piece, per = KINDS[kind]
    return form_replay_pdf(pages, form=piece * (ops // per))


CHILD = r"""
import _quarnel
data = open(job["path"], "rb").read()

def replay():
    if job["road"] == "text":
        return _quarnel.extract_text(data).count("end of page")
    return len(_quarnel.extract_pages(data))

report(measure(replay, {}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--python", action="append", default=None)
    ap.add_argument("--pages", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()
    pythons = [os.path.abspath(p) for p in args.python or [sys.executable]]
    folder = tempfile.TemporaryDirectory()
    print("%-14s %6s %-6s " % ("form of", "bytes", "road") + "".join("%-28s" % p[-40:] for p in pythons))
    for kind in KINDS:
        path = os.path.join(folder.name, kind + ".pdf")
        data = form_file(kind, args.pages)
        with open(path, "wb") as f:
            f.write(data)
        for road in ("text", "pages"):
            row = "%-14s %6d %-6s " % (kind, len(data), road)
            for py in pythons:
                r = _child.run(py, CHILD, {"path": path, "road": road}, args.timeout)
                if r.get("timeout"):
                    row += "%-28s" % ("past %.0f s" % args.timeout)
                elif "error" in r:
                    row += "%-28s" % ("failed: " + r["error"][-20:])
                else:
                    row += "%-28s" % ("%7.2f s/page (%s pages)" % (r["cpu"] / args.pages, r["result"]))
            print(row, flush=True)


if __name__ == "__main__":
    main()
