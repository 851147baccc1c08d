"""Applies a unified diff of one file to a copy of that file, strictly: every hunk must find the
lines it names at the line it names, or nothing is written and the exit status is 1. The build
mends pybind11's pybind11.h with it (README.md): Python is there for every build of the
extension, where the `patch` program may not be.

    python apply_patch.py SOURCE PATCH OUTPUT

OUTPUT is written only when what it would hold differs from what it holds, so that a configure
run again recompiles nothing."""
import os
import re
import sys

HUNK = re.compile(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@")


class PatchError(Exception):
    pass


def apply(source, patch):
    """The lines of `source` (each with its line end) changed by the hunks of `patch`."""
    out, at, i = [], 0, 0
    while i < len(patch) and not patch[i].startswith("@@"):
        i += 1  # the file names
    while i < len(patch):
        m = HUNK.match(patch[i])
        if not m:
            raise PatchError("line %d of the patch is no hunk's first line" % (i + 1))
        old_len = int(m.group(2)) if m.group(2) is not None else 1
        new_len = int(m.group(4)) if m.group(4) is not None else 1
        start = int(m.group(1)) - (1 if old_len else 0)
        if start < at or start > len(source):
            raise PatchError("the hunk of line %d of the patch starts at line %s, out of order "
                             "or past the file's end" % (i + 1, m.group(1)))
        out.extend(source[at:start])
        at, old_seen, new_seen = start, 0, 0
        i += 1
        while i < len(patch) and (old_seen < old_len or new_seen < new_len):
            line = patch[i]
            kind, text = line[:1], line[1:]
            if kind in (" ", "-"):
                if at >= len(source) or source[at] != text:
                    raise PatchError("line %d of the file is not what line %d of the patch "
                                     "expects" % (at + 1, i + 1))
                at += 1
                old_seen += 1
            if kind in (" ", "+"):
                out.append(text)
                new_seen += 1
            if kind not in (" ", "-", "+"):
                raise PatchError("line %d of the patch is no line of a hunk" % (i + 1))
            i += 1
        if (old_seen, new_seen) != (old_len, new_len):
            raise PatchError("the hunk of line %d of the patch is cut short" % (i + 1))
    out.extend(source[at:])
    return out


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().splitlines(keepends=True)


def main(argv):
    source_path, patch_path, output_path = argv[1:4]
    try:
        mended = "".join(apply(read_lines(source_path), read_lines(patch_path)))
    except PatchError as e:
        print("%s does not apply to %s: %s" % (patch_path, source_path, e), file=sys.stderr)
        return 1
    if os.path.exists(output_path):
        with open(output_path, encoding="utf-8", newline="") as f:
            if f.read() == mended:
                return 0
    partial = output_path + ".new"
    with open(partial, "w", encoding="utf-8", newline="") as f:
        f.write(mended)
    os.replace(partial, output_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
