// A thread that the C library unwinds (pthread_exit: CPython ends a daemon thread so when it asks
// for the interpreter lock while the interpreter finalizes) is held where it first meets a frame
// of this library that has something to release, when it does not hold the interpreter lock.
//
// Frames of a library call hold Python objects while the call runs Python code (a class of the
// vexolith package, a caller's read or write method, a garbage collection's callbacks); the
// thread may be ended there, once the exit hook's bounded wait is over. Unwinding those frames
// would release the objects without the lock, beside the thread that finalizes: a list freed so
// aborts ("PyThreadState_Get: the function must be called with the GIL held"), a bound method
// reads an interpreter state that is gone (SIGSEGV). So the thread parks instead, holding
// nothing, as a thread that comes out of core work after the exit hook does
// (interruptible.hpp), and the process ends with its status. A thread that holds the lock is
// unwound as usual.
//
// Every frame of this library with something to release names this routine: the link wraps the
// C++ runtime's personality routine (CMakeLists.txt, --wrap), which the runtime linked into the
// library calls as any other. Exceptions thrown and caught run through it unchanged.
#include <Python.h>
#include <unwind.h>

#include "interruptible.hpp"

namespace {

bool holds_interpreter_lock() {
  // The thread's own state, and the one that holds the lock (a process-wide value: while the
  // interpreter finalizes, that of the finalizing thread). Neither takes a lock.
  PyThreadState* own = PyGILState_GetThisThreadState();
#if PY_VERSION_HEX >= 0x030D0000
  PyThreadState* holder = PyThreadState_GetUnchecked();
#else
  PyThreadState* holder = _PyThreadState_UncheckedGet();
#endif
  return own != nullptr && own == holder;
}

}  // namespace

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception,
                                                _Unwind_Context* context) {
  if ((actions & _UA_FORCE_UNWIND) != 0 && !holds_interpreter_lock()) {
    namespace detail = quarnel::python::detail;
    // A parked thread is no longer inside a call: the exit hook does not wait for it.
    if (detail::g_release_gate != nullptr && detail::t_call_depth != 0) {
      detail::t_call_depth = 0;
      detail::leave_inside(*detail::g_release_gate);
    }
    quarnel::python::park_thread_until_exit();
  }
  return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
