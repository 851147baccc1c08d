"""SIGINT at a point of a process's own CPU time. A POSIX timer on the process's CPU clock
(CLOCK_PROCESS_CPUTIME_ID, the clock of time.process_time()) is armed for an absolute time on
it, and the kernel sends the process SIGINT when the clock gets there: the signal the process
gets from Ctrl-C, at a point of its work that no other process's scheduling can move. A parent
that watched the child's CPU time and sent the signal itself sent it late whenever the machine
starved the parent, and the child's latency then took in the parent's.

The signal is delivered at the timer's expiry, or within one scheduler tick of it, so the CPU
time from `at` to the KeyboardInterrupt is the call's latency (plus at most that tick)."""
import ctypes
import signal

CLOCK_PROCESS_CPUTIME_ID = 2
SIGEV_SIGNAL = 0
TIMER_ABSTIME = 1


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class _Itimerspec(ctypes.Structure):
    _fields_ = [("it_interval", _Timespec), ("it_value", _Timespec)]


class _Sigevent(ctypes.Structure):
    # glibc's struct sigevent: the value, the signal, how to notify, then padding to 64 bytes.
    _fields_ = [("sigev_value", ctypes.c_void_p), ("sigev_signo", ctypes.c_int),
                ("sigev_notify", ctypes.c_int), ("_pad", ctypes.c_byte * 48)]


_libc = ctypes.CDLL(None, use_errno=True)
_libc.timer_create.argtypes = [ctypes.c_int, ctypes.POINTER(_Sigevent),
                               ctypes.POINTER(ctypes.c_void_p)]
_libc.timer_settime.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(_Itimerspec),
                                ctypes.POINTER(_Itimerspec)]
_libc.timer_delete.argtypes = [ctypes.c_void_p]


def _check(rc, what):
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (what, __import__("os").strerror(err)))


class SigintAtCpu:
    """Arms SIGINT for when the process's CPU time reaches `at` seconds (time.process_time()).
    Made before the work starts: arming makes nothing later."""

    def __init__(self, at, signum=signal.SIGINT):
        self.at = at
        self._timer = ctypes.c_void_p()
        event = _Sigevent(sigev_signo=signum, sigev_notify=SIGEV_SIGNAL)
        _check(_libc.timer_create(CLOCK_PROCESS_CPUTIME_ID, ctypes.byref(event),
                                  ctypes.byref(self._timer)), "timer_create")
        sec = int(at)
        when = _Itimerspec(it_value=_Timespec(sec, int((at - sec) * 1e9)))
        _check(_libc.timer_settime(self._timer, TIMER_ABSTIME, ctypes.byref(when), None),
               "timer_settime")

    def cancel(self):
        if self._timer is not None:
            _libc.timer_delete(self._timer)
            self._timer = None
