#!/usr/bin/env python3
"""Runs ninja in a build tree and shows how far a long build has got, while a build with little
or nothing to do prints nothing. Everything ninja or a compiler says other than its progress lines
(warnings, errors, the failed command) passes through unchanged. Exits with ninja's status.

On a terminal the progress is one line rewritten in place; elsewhere (a log, CI) a line is printed
every PERIOD seconds. Usage: build_progress.py BUILD_DIR [ninja arguments...]
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# Before the first progress line, so that a build done within it stays silent.
QUIET_START = 3.0
# Between two progress lines in a log.
PERIOD = 15.0
MARK = "@quarnel-progress "
STATUS = re.compile(re.escape(MARK) + r"(\d+)/(\d+) (.*)")
# CMake's own chatter when ninja re-runs it after a CMakeLists.txt change; its warnings and
# errors do not start this way and pass through.
CMAKE_CHATTER = ("-- ", "ninja: no work to do", "ninja: Entering directory")


class Progress:
    def __init__(self, out):
        self.out = out
        self.tty = out.isatty()
        self.start = time.monotonic()
        self.last = None  # when the last progress line was shown
        self.live = False  # a rewritten line is on screen
        self.done = self.total = 0

    def status(self, done, total, what):
        self.done, self.total = done, total
        now = time.monotonic()
        if now - self.start < QUIET_START:
            return
        if self.tty:
            if self.last is not None and now - self.last < 0.2 and done < total:
                return
            width = shutil.get_terminal_size((100, 20)).columns
            line = f"== building: {done}/{total} {what}"[: max(width - 1, 20)]
            self.out.write("\r\x1b[K" + line)
            self.live = True
        else:
            if self.last is not None and now - self.last < PERIOD:
                return
            self.out.write(f"== building: {done}/{total} done\n")
        self.out.flush()
        self.last = now

    def other(self, line):
        self.clear()
        self.out.write(line + "\n")
        self.out.flush()

    def clear(self):
        if self.live:
            self.out.write("\r\x1b[K")
            self.live = False

    def finish(self, ok):
        self.clear()
        # A build long enough to have shown progress says how it ended.
        if self.last is not None:
            seconds = time.monotonic() - self.start
            done = f"{self.total} steps" if ok else f"stopped after {self.done}/{self.total} steps"
            self.out.write(f"== built {done} in {seconds:.0f} s\n")
        self.out.flush()


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    build_dir, extra = argv[1], argv[2:]
    env = dict(os.environ, NINJA_STATUS=MARK + "%f/%t ")
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if jobs.isdigit() and not any(a.startswith("-j") for a in extra):
        extra = ["-j", jobs] + extra
    # ninja's status lines and the compilers' messages arrive on one pipe, in order. Ctrl-C
    # reaches ninja too (same process group); ninja then stops its jobs and exits.
    proc = subprocess.Popen(["ninja"] + extra, cwd=build_dir, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace", bufsize=1)
    progress = Progress(sys.stdout)
    try:
        for raw in proc.stdout:
            line = raw.rstrip("\n")
            m = STATUS.match(line)
            if m:
                progress.status(int(m.group(1)), int(m.group(2)), m.group(3))
            elif not line.startswith(CMAKE_CHATTER):
                progress.other(line)
        status = proc.wait()
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        proc.wait()
        progress.finish(False)
        return 130
    progress.finish(status == 0)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
