"""Python programs run in several child processes at once, each with a time limit, for the tests
of first calls and of the process's end: a hang fails a run instead of blocking the suite."""
import subprocess
import sys


def run_all(code, argvs, time_limit):
    """Runs `python -c code *argv` for every argv of `argvs`, all at once; each run's (status,
    stdout, stderr), the status "hang" for a run past `time_limit` seconds."""
    procs = [subprocess.Popen([sys.executable, "-c", code, *argv], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) for argv in argvs]
    ends = []
    for proc in procs:
        try:
            out, err = proc.communicate(timeout=time_limit)
            ends.append((proc.returncode, out, err))
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            ends.append(("hang", out, err))
    return ends
