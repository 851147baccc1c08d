"""Measuring a call in a child process of its own: its CPU (user+sys, worker threads included)
and its peak, the growth of the child's peak resident set over the call (VmHWM after, less VmRSS
before, the peak reset just before the call).

A bench gives `run` the body of its child; the body runs after PRELUDE, which reads the job
(the child's one argument, JSON) into `job`, caps the address space at job["limit"] bytes when
the job has one, and defines:

    status()        {"VmHWM": bytes, "VmRSS": bytes} of the child now
    cpu()           the child's user+sys seconds so far
    reset_peak()    the start of a peak: later peak_mib() calls measure from here
    peak_mib()      the growth of the peak resident set since reset_peak(), in MiB
    measure(call, out)
                    runs call() between reset_peak() and peak_mib(): in `out` its "result"
                    (unless None) or "error" ("Type: message"), "cpu", "wall" and "peak_mib"
    report(out)     hands `out` back to the parent (the last line of the child's output)

Children run from "/" with -I, so that no module of the checkout shadows the installed one.
"""
import json
import statistics
import subprocess
from concurrent.futures import ThreadPoolExecutor

PRELUDE = r'''
import json, re, resource, sys, time
job = json.loads(sys.argv[1])
if job.get("limit"):
    resource.setrlimit(resource.RLIMIT_AS, (job["limit"], job["limit"]))

def status():
    s = open("/proc/self/status").read()
    return {k: int(re.search(k + r":\s+(\d+) kB", s).group(1)) * 1024 for k in ("VmHWM", "VmRSS")}

def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime

_peak_base = [0]

def reset_peak():
    # Where the kernel will not reset the peak, the peak so far is the base instead: a call
    # that stays under it shows no growth.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = True
    except OSError:
        reset = False
    s = status()
    _peak_base[0] = s["VmRSS"] if reset else s["VmHWM"]

def peak_mib():
    return max(0, status()["VmHWM"] - _peak_base[0]) / 1048576

def measure(call, out):
    reset_peak()
    c, w = cpu(), time.perf_counter()
    try:
        value = call()
        if value is not None:
            out["result"] = value
    except BaseException as e:
        out["error"] = f"{type(e).__name__}: {e}"[:200]
    out["cpu"], out["wall"] = cpu() - c, time.perf_counter() - w
    out["peak_mib"] = peak_mib()
    return out

def report(out):
    print("RESULT " + json.dumps(out), flush=True)

'''


def run(python, body, job, timeout, env=None):
    """What the child running PRELUDE + `body` under `python` reported, or {"error": why} for a
    child that reported nothing ("timeout", also marked "timeout": True; a crash's signal; the
    last line of its errors). `env`: the child's environment, when not this process's."""
    try:
        p = subprocess.run([python, "-I", "-c", PRELUDE + body, json.dumps(job)], env=env,
                           capture_output=True, text=True, timeout=timeout, cwd="/")
    except subprocess.TimeoutExpired:
        return {"error": "timeout", "timeout": True}
    for line in reversed(p.stdout.splitlines()):
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    if p.returncode < 0:
        return {"error": f"crashed (signal {-p.returncode})"}
    tail = p.stderr.strip().splitlines()[-1:] or [f"exit {p.returncode}"]
    return {"error": tail[0][:200]}


def run_interleaved(pythons, cells, body, job_of, repeat, jobs, timeout):
    """Each cell under each interpreter `repeat` times, `jobs` children at once: {(cell, i):
    [results]}, i the interpreter's index. Old and new builds take turns, so that the machine's
    load falls on both alike."""
    order = [(cell, i, py) for _ in range(repeat) for cell in cells
             for i, py in enumerate(pythons)]
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda o: run(o[2], body, job_of(o[0]), timeout), order))
    got = {}
    for (cell, i, _), r in zip(order, results):
        got.setdefault((cell, i), []).append(r)
    return got


def merged(rs):
    """One cell's runs as one: the first error, else the median CPU, the largest peak and the
    first run's result."""
    bad = [r for r in rs if "error" in r]
    if bad:
        return bad[0]
    out = {"cpu": statistics.median(r["cpu"] for r in rs),
           "peak_mib": max(r["peak_mib"] for r in rs)}
    if "result" in rs[0]:
        out["result"] = rs[0]["result"]
    return out


def cpu_ratio(old, new):
    """Old CPU over new; below 0.05 s a figure is mostly the noise of a child's start."""
    return max(old["cpu"], 0.05) / max(new["cpu"], 0.05)
