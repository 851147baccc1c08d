#!/usr/bin/env python3
"""Sums up a test run from the JUnit-style XML reports that GoogleTest (GTEST_OUTPUT) and pytest
(--junitxml) write: passed, failed and skipped counts, and each group of skipped tests with its
reason. With --corpus-required (CI), tests skipped for want of the shared corpus fail the run.
Usage: test_summary.py [--corpus-required] REPORT_DIR_OR_FILE..."""
import collections
import pathlib
import re
import sys
import xml.etree.ElementTree as ET


def reports(args):
    for a in args:
        p = pathlib.Path(a)
        if p.is_dir():
            yield from sorted(p.glob("*.xml"))
        elif p.is_file():
            yield p


def reason_group(message):
    # Paths, numbers and file names differ between skips of one cause; fold them into one line.
    text = " ".join((message or "no reason given").split())
    text = re.sub(r"^\S+:\d+\s*", "", text)  # GoogleTest's "file:line" in front
    text = re.sub(r'"[^"]*"', "<path>", text)
    text = re.sub(r"(?<![\w<])[./]\S*", "<path>", text)
    return text[:160]


def main(argv):
    corpus_required = "--corpus-required" in argv
    args = [a for a in argv if a != "--corpus-required"]
    passed = failed = 0
    skipped = collections.Counter()
    for path in reports(args):
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as e:
            print(f"unreadable test report {path}: {e}")
            failed += 1
            continue
        for case in root.iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1
            elif (s := case.find("skipped")) is not None or case.get("result") == "skipped":
                msg = s.get("message") if s is not None else None
                if s is not None and not msg:
                    msg = (s.text or "").strip()
                skipped[reason_group(msg)] += 1
            else:
                passed += 1
    total_skipped = sum(skipped.values())
    print(f"== {passed} passed, {failed} failed, {total_skipped} skipped")
    for reason, n in skipped.most_common():
        print(f"   skipped {n}: {reason}")
    corpus_skips = sum(n for r, n in skipped.items() if "corpus" in r.lower())
    if corpus_required and corpus_skips:
        print(f"== {corpus_skips} tests skipped for want of the shared corpus, which CI must have")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
