"""The C++ benches of several build trees side by side: each bench run under every build in
turn (the order rotated from one round to the next), pinned to one core, and each figure a
bench prints compared as the median of its rounds, as time (a rate is turned into its
inverse), the last build over the faster of the others.

    python3 bench/_compare_cpp_benches.py --build OLD/build/py --build build/py \
        --rounds 5 --core 3 --out results/          # then, or later:
    python3 bench/_compare_cpp_benches.py --out results/ --table [--over 1.10]

Run from the repository root, with the inputs that bench/make_devices_doc.sh,
make_security_bench_data.sh, make_font_bench_data.sh, fetch_book.sh and
extract_page_contents.sh write into bench/data/. A build tree is named by its folder's
parent's parent (OLD/build/py is "OLD"). Figures at the resolution a bench prints them (0.01 s
of CPU, a hundredth of a millisecond) move by that much from run to run.
"""
import argparse
import collections
import glob
import os
import re
import statistics
import subprocess
import time
from pathlib import Path

# Each bench, and its arguments from the repository root ({out}: a folder of its own).
BENCHES = {
    "codec": [],
    "converters": ["bench/data/devices-100.pdf"],
    "devices": ["bench/data/devices-100.pdf", "3"],
    "document": [],
    "font": [],
    "font_build": ["bench/data/fonts-large.pdf"],
    "hostile": [],
    "hostile_layout": [],
    "images": ["bench/data/book/gnuplot.pdf", "{out}", "3"],
    "interp": ["@bench/data/pages/*"],
    "interp_pdf": ["--pdf", "bench/data/book/gnuplot.pdf"],
    "layout": [],
    "lexer": [],
    "repair": [],
    "security": ["bench/data", "5"],
    "table": [],
    "table_extract": [],
}
RATES = ("MB/s", "MiB/s", "Mtokens/s", "Mchar/s", "operators/s", "pages/s")
NUM = r"(\d+(?:\.\d+)?)"


def label_of(build):
    return Path(build).resolve().parent.parent.name


def run(args):
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    builds = [os.path.abspath(b) for b in args.build]
    names = args.benches.split(",") if args.benches else list(BENCHES)
    for rnd in range(args.first_round, args.first_round + args.rounds):
        for bench in names:
            order = builds[rnd % len(builds):] + builds[:rnd % len(builds)]
            for build in order:
                label = label_of(build)
                exe = Path(build) / (("interp" if bench == "interp_pdf" else bench) + "_bench")
                argv = []
                for a in BENCHES[bench]:
                    if a.startswith("@"):
                        argv += sorted(glob.glob(a[1:]))
                    else:
                        argv.append(a.format(out=out / f"files-{label}"))
                cmd = ["taskset", "-c", str(args.core), str(exe)] + argv
                t0 = time.time()
                with open(out / f"{bench}.{label}.{rnd}.txt", "w") as f:
                    rc = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT,
                                        timeout=args.timeout).returncode
                print(f"{bench} {label} round {rnd}: rc {rc}, {time.time() - t0:.1f} s", flush=True)


def figures(bench, line):
    """(label, value, is_rate) for each figure of one line of a bench's output."""
    nums = re.findall(r"-?\d+(?:\.\d+)?", line)
    if bench == "hostile_layout":
        if len(nums) < 6 or line.startswith("shape"):
            return []
        name = re.split(r"\s+\d", line, maxsplit=1)[0].strip()
        return [(f"{name} n={nums[-6]} s", float(nums[-4]), False)]
    if bench == "table":
        if len(nums) < 8:
            return []
        name = f"{line.split()[0]} {nums[0]}"
        return [(f"{name} sweep ms", float(nums[4]), False), (f"{name} cells ms", float(nums[6]), False)]
    if bench == "images":
        parts = line.split()
        return [("s a run", float(parts[1]), False)] if len(parts) == 2 else []
    if bench == "hostile":
        m = re.match(r"(.*?n=\d+).*?" + NUM + r" s CPU", line)
        return [(m.group(1).strip() + " CPU s", float(m.group(2)), False)] if m else []
    if bench == "devices":
        m = re.match(r"(.*?)\s+\d+ pages\s+" + NUM + " ms/page mean", line)
        return [(m.group(1).strip() + " ms/page", float(m.group(2)), False)] if m else []
    out = []
    units = "|".join(re.escape(u) for u in RATES + ("ms/page", "ns/char", "ms", "us", "s"))
    for m in re.finditer(NUM + r" (" + units + r")\b", line):
        before = re.sub(r"\d+(\.\d+)?", "#", line[:m.start()]).strip()
        out.append((f"{before[:60]} [{m.group(2)}]", float(m.group(1)), m.group(2) in RATES))
    return out


def table(args):
    seen = collections.defaultdict(lambda: collections.defaultdict(list))
    labels = []
    for path in sorted(Path(args.out).glob("*.*.*.txt")):
        bench, label, _rnd, _ = path.name.rsplit(".", 3)
        if label not in labels:
            labels.append(label)
        count = collections.Counter()
        for line in path.read_text(errors="replace").splitlines():
            for name, value, rate in figures(bench, line):
                count[name] += 1
                key = (bench, name if count[name] == 1 else f"{name} #{count[name]}", rate)
                seen[key][label].append(value)
    new = args.new or labels[-1]
    print(f"{'bench':15s} {'figure':62s} " + " ".join(f"{l:>12s}" for l in labels) + "   ratio")
    over = under = total = 0
    for (bench, name, rate), by in sorted(seen.items()):
        if any(l not in by for l in labels):
            continue
        med = {l: statistics.median(v) for l, v in by.items()}
        if any(v <= 0 for v in med.values()):
            continue
        # As time: a rate's inverse.
        cost = {l: (1 / v if rate else v) for l, v in med.items()}
        others = [cost[l] for l in labels if l != new]
        ratio = cost[new] / min(others)
        total += 1
        over += ratio > 1.10
        under += ratio < 0.90
        if args.over is None or ratio > args.over:
            print(f"{bench:15s} {name[:62]:62s} " + " ".join(f"{med[l]:12.3f}" for l in labels)
                  + f"   {ratio:.2f}")
    print(f"{total} figures: {over} over 1.10, {under} under 0.90 ({new} over the faster of the others)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", default=[], help="a build tree (build/py)")
    ap.add_argument("--benches", help="comma-separated names (default: all)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--first-round", type=int, default=0, help="to add rounds to a folder")
    ap.add_argument("--core", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=900)
    ap.add_argument("--out", required=True, help="the folder of the outputs")
    ap.add_argument("--table", action="store_true", help="compare what --out holds")
    ap.add_argument("--over", type=float, default=None, help="only the figures past this ratio")
    ap.add_argument("--new", help="the label of the new build (default: the last one met)")
    args = ap.parse_args()
    if not args.table:
        if len(args.build) < 2:
            ap.error("two or more --build trees to compare")
        run(args)
    table(args)


if __name__ == "__main__":
    main()
