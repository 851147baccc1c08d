#include "page_future.hpp"

#include <cstring>
#include <utility>

#include "signature.hpp"

namespace quarnel::python {

namespace {

// The class, in Python: it subclasses asyncio.Future, whose machinery (callbacks, the tasks'
// wake-ups, cancellation) it keeps. A page is given back at most once, and never after some code
// received it, so none is repeated.
//
// The await of a future is told by its task, not by an iterator: anext() with a default makes a
// new iterator of the future for every step of the awaiting task and drops it after the step, and
// a task cancelled before its first step throws into an iterator that never ran.
constexpr const char* kPageFutureSource = R"py(
import asyncio
import weakref

_Future = asyncio.Future
_CancelledError = asyncio.CancelledError
_current_task = asyncio.current_task
# asyncio's tasks written in C. A task whose wake-up asyncio lost is woken with one made afresh
# (see _wake_left): keeping the one it made would keep the task, its coroutine, its result and
# its loop for as long as it was kept.
_CTask = getattr(asyncio.tasks, "_CTask", None)
# The wake-up of asyncio's tasks written in Python.
_py_wakeup = getattr(getattr(asyncio.tasks, "_PyTask", None), "_Task__wakeup", None)
_ref = weakref.ref
_wakeup_known = False
_init = _Future.__init__
_done = _Future.done
_cancelled = _Future.cancelled
_result = _Future.result
_exception = _Future.exception
_set_result = _Future.set_result
_set_exception = _Future.set_exception
_add_done_callback = _Future.add_done_callback
_finalize = _Future.__del__


def _await(slot):
    self = slot[0]
    slot[0] = None
    if not _done(self):
        self._asyncio_future_blocking = True
        self._awaiting += 1
        try:
            # The task and its context are kept only to repair a lost wake-up. The context current
            # while the task's step begins the await is the task's own object, which a wake-up
            # made afresh must run in (3.11's tasks do not tell theirs). Looking the task up runs
            # Python code, which may run out of memory: the await goes on without them rather
            # than fail, which would leave the page on its way to a future nobody awaits.
            try:
                self._task_context = _current_context()
                self._task = _current_task()
            except Exception:
                pass
            yield self
        except BaseException as thrown:
            self._awaiting -= 1
            self._task = self._task_context = None
            self._left(thrown)
            raise
        self._awaiting -= 1
        self._task = self._task_context = None
        if not _done(self):
            raise RuntimeError("await wasn't used with future")
        self._given_back_check()  # its loop was closed meanwhile (_stranded)
        self._settled = True  # whatever the other awaits of it do
        self._leave_transit()
        return _result(self)
    return self.result()


def _task_of(callback):
    # The task that a callback on the future wakes, or None for a callback of another kind.
    task = getattr(callback, "__self__", None)
    if task is None:
        return None
    if _CTask is not None and isinstance(task, _CTask):
        return task if getattr(callback, "__name__", None) == "task_wakeup" else None
    if _py_wakeup is not None and getattr(callback, "__func__", None) is _py_wakeup:
        return task
    return None


def _wakeup_of(task):
    wakeup = getattr(task, "_Task__wakeup", None)  # a task written in Python
    if wakeup is None and _CTask is not None:
        wakeup = _new_wakeup(task)
    return wakeup


class AsyncPageFuture(_Future):
    __slots__ = ("_give_back", "_order", "_awaiting", "_settled", "_claimed", "_own", "_waiters",
                 "_wake_reads", "_given_back", "_first_await", "_first_slot", "_task",
                 "_task_context", "_transit", "_in_transit")

    def __init__(self, loop, give_back, order=None, transit=None):
        _init(self, loop=loop)
        self._give_back = give_back
        self._order = order
        # The stream's count of outcomes in transit: set on a future while a task was suspended
        # awaiting it, and neither received nor given back yet. Such an outcome is received or
        # comes back as soon as those tasks have run; the stream ends only once none is left.
        self._transit = transit
        self._in_transit = False
        self._awaiting = 0
        self._settled = False  # received, or given back
        self._claimed = False  # a callback of another kind was called with it
        self._own = None
        self._waiters = ()
        self._wake_reads = 0  # reads still to come from the wake-ups of suspended awaits
        self._given_back = False
        self._task = None
        self._task_context = None
        # The first await's iterator, made with the future and handed over by the await slot
        # (page_future_await), which allocates nothing: an await begun right after `__anext__`
        # cannot fail before it has begun, dropping the future with its page. It holds the
        # future only once handed over, so that the two never form a cycle.
        slot = [None]
        self._first_slot = slot
        self._first_await = _await(slot)

    # A future whose outcome went back to the stream is a cancelled one to every reader, asyncio's
    # helpers included: they read the outcome of a done future unless it is cancelled (gather's
    # callback, shield's, wait's), and reading it here raises.
    def cancelled(self):
        return self._given_back or _cancelled(self)

    def result(self):
        self._given_back_check()
        if _done(self) and not _cancelled(self) and not self._settled:
            if self._wake_reads and (self._awaiting or self._waited()):
                # Most likely the wake-up of a suspended await choosing how to resume it; if
                # it is other code, the wake-up's own read comes after and counts instead.
                self._wake_reads -= 1
            else:
                self._received()
        return _result(self)

    def exception(self):
        self._given_back_check()
        failure = _exception(self)
        # Wake-ups read result() alone: whoever reads the failure here received it.
        if failure is not None and not self._settled:
            self._received()
        return failure

    def _received(self):
        self._settled = True
        self._waiters = ()
        self._wake_reads = 0
        self._leave_transit()

    def _leave_transit(self):
        if self._in_transit:
            self._in_transit = False
            _transit_add(self._transit, -1, self)

    def _stranded(self):
        # The tasks suspended awaiting the outcome run on a loop that was closed by hand (not
        # through asyncio.run, which cancels them first): they never run again, so the outcome
        # can never be received there and goes back to the stream for another request.
        if not self._settled and self._stranded_here():
            self._hand_back()

    def _stranded_here(self):
        return self._in_transit and self._loop.is_closed()

    def _given_back_check(self):
        # The outcome went back to the stream, which hands it to another request: reading it
        # here as well would hand it out twice.
        if self._given_back:
            raise _CancelledError("the page went back to the stream")

    # Set by other code than the stream (asyncio's own helpers), the outcome is read by the same
    # wake-ups as when the stream sets it.
    def set_result(self, value):
        self._count_wake_reads()
        _set_result(self, value)

    def set_exception(self, exception):
        self._count_wake_reads()
        _set_exception(self, exception)

    def _count_wake_reads(self):
        if not _done(self):
            self._wake_reads = sum(1 for callback, _ in self._callbacks or ()
                                   if _task_of(callback) is not None)

    def add_done_callback(self, fn, *, context=None):
        if _done(self):
            self._claimed = True  # it is called with the future
        if context is None:
            _add_done_callback(self, fn)
        else:
            _add_done_callback(self, fn, context=context)

    def __await__(self):
        first = self._first_await
        if first is None:
            return _await([self])
        slot = self._first_slot
        self._first_await = None
        self._first_slot = None
        slot[0] = self
        return first

    __iter__ = __await__

    def __del__(self):
        # The last holder let go: an outcome that no code received goes back. A failure here has
        # nowhere to be reported, and the future is going: its outcome goes with it.
        try:
            if (not self._settled and _done(self) and not _cancelled(self)
                    and (not self._claimed and not self._awaiting or self._stranded_here())):
                self._hand_back()
        except Exception:
            pass
        try:
            self._leave_transit()  # after the outcome went back, never before
        except Exception:
            pass
        _finalize(self)  # asyncio's report of a failure never retrieved

    def _watch(self, callback):
        self._own = callback
        _add_done_callback(self, callback)

    def _unclaimed(self):
        if self._claimed or self._settled or self._awaiting:
            return False
        for callback, _ in self._callbacks or ():
            if callback is not self._own:
                return False
        return True

    def _waited(self):
        # A task is still suspended awaiting the future (its wake-up has not resumed it).
        for ref in self._waiters:
            task = ref()
            if task is not None and task._fut_waiter is self and not task.done():
                return True
        return False

    def _deliver(self, value, failed, order):
        # The wake-ups of the tasks suspended on this future are checked once they have had their
        # turn: asyncio drops a callback that fails in the loop (memory running out), also one
        # it could not schedule, and a task whose wake-up is lost waits for ever.
        global _wakeup_known
        callbacks = self._callbacks or ()
        claimed = False
        waiters = []
        for callback, _ in callbacks:
            if callback is not self._own:
                task = _task_of(callback)
                if task is None:
                    claimed = True
                else:
                    waiters.append(_ref(task))
        suspended = callbacks if self._awaiting else None
        if not _wakeup_known and suspended and _CTask is not None:
            for callback, _ in suspended:
                if _learn_wakeup(callback, _CTask):
                    _wakeup_known = True
                    break
        self._order = order
        self._waiters = tuple(waiters)
        # Each task suspended in an await of the future reads result() once as it wakes, to
        # choose how to resume: any read beyond those is code receiving the outcome.
        self._wake_reads = len(waiters)
        self._claimed = self._claimed or claimed
        try:
            if failed:
                _set_exception(self, value)
            else:
                _set_result(self, value)
            if waiters and order is not None and self._transit is not None:
                _transit_add(self._transit, 1, self)
                self._in_transit = True
        finally:
            if suspended and _done(self):
                try:
                    self._loop.call_soon(self._wake_left, suspended)
                except Exception:
                    pass  # then nothing else failed: the wake-ups run

    def _wake_left(self, suspended):
        if not self._awaiting:
            return
        woken = False
        for callback, context in suspended:
            # A task whose await of this future is still suspended did not get its wake-up, or
            # its step failed before resuming the await (the task lets go of the future first):
            # it is woken again. A task that resumed, or a callback of another kind, is never
            # run twice.
            task = _task_of(callback)
            if task is None:
                continue
            waiter = task._fut_waiter
            if (waiter is self or waiter is None) and not task.done():
                _add_done_callback(self, callback, context=context)
            woken = woken or task is self._task
        # The step that suspended the await failed before it could ask for a wake-up: the
        # task waits on nothing, and is given one made afresh, run in the task's own context.
        task = self._task
        if not woken and task is not None and task._fut_waiter is None and not task.done():
            callback = _wakeup_of(task)
            if callback is not None:
                self._wake_reads += 1  # its read, as it wakes, is one more
                context = self._task_context
                if context is None:
                    _add_done_callback(self, callback)
                else:
                    _add_done_callback(self, callback, context=context)

    def _left(self, thrown):
        if self._settled or not _done(self) or _cancelled(self):
            return
        failure = _exception(self)
        if thrown is failure:
            self._settled = True
            self._leave_transit()
            return
        if self._awaiting or self._waited():
            return
        self._hand_back()

    def _hand_back(self):
        self._settled = True
        self._waiters = ()
        try:
            give_back, self._give_back = self._give_back, None
            order = self._order
            if give_back is None or order is None:
                return
            failure = _exception(self)
            if failure is None:
                give_back(order, False, _result(self))
            else:
                give_back(order, True, failure)
            self._given_back = True
        finally:
            # Once back in the store: the stream's end, which waits for outcomes in transit,
            # then finds it there.
            self._leave_transit()
)py";

// How asyncio's C tasks are woken: each step that awaits a future hands it a new function object
// made from one method definition of `_asyncio`, bound to the task (CPython 3.11). The
// definition is learnt from the first such function a page future holds, so that a wake-up can
// be made again for any task later without keeping one: a wake-up holds its task. Guarded by
// the interpreter lock; the definition is static in `_asyncio`, which is never unloaded.
const PyMethodDef* g_task_wakeup_def = nullptr;
PyObject* g_task_wakeup_module = nullptr;  // the functions' __module__, if any
PyTypeObject* g_c_task_type = nullptr;     // the tasks the definition's function takes

// _learn_wakeup(callback, CTask): True once the definition is known.
PyObject* learn_wakeup(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (g_task_wakeup_def == nullptr && nargs == 2 && PyCFunction_Check(args[0]) &&
      PyType_Check(args[1])) {
    auto* function = reinterpret_cast<PyCFunctionObject*>(args[0]);
    auto* task_type = reinterpret_cast<PyTypeObject*>(args[1]);
    const PyMethodDef* def = function->m_ml;
    PyObject* task = PyCFunction_GET_SELF(args[0]);
    if (def != nullptr && def->ml_flags == METH_O && def->ml_name != nullptr &&
        std::strcmp(def->ml_name, "task_wakeup") == 0 && task != nullptr &&
        PyObject_TypeCheck(task, task_type)) {
      g_task_wakeup_module = Py_XNewRef(function->m_module);
      g_c_task_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(args[1]));
      g_task_wakeup_def = def;
    }
  }
  return Py_NewRef(g_task_wakeup_def != nullptr ? Py_True : Py_False);
}

// _new_wakeup(task): a wake-up of a C task, or None while the definition is not known.
PyObject* new_wakeup(PyObject*, PyObject* task) {
  if (g_task_wakeup_def == nullptr || !PyObject_TypeCheck(task, g_c_task_type)) Py_RETURN_NONE;
  return PyCFunction_NewEx(const_cast<PyMethodDef*>(g_task_wakeup_def), task,
                           g_task_wakeup_module);
}

// _current_context(): the context object current on this thread, itself (contextvars only
// gives copies of it), or None before any was. Allocates nothing.
PyObject* current_context(PyObject*, PyObject*) {
  PyObject* context = PyThreadState_Get()->context;
  return Py_NewRef(context != nullptr ? context : Py_None);
}

// _transit_add(transit, delta, future): the count in `transit` (make_transit_count) moves by
// delta, in one step under the interpreter lock, also when futures of one stream settle on
// several threads (a future let go by a collection on another thread); the future joins the
// set of those in transit or leaves it. Leaving allocates nothing. A future that cannot join
// for want of memory is only counted: it is not rescued if its loop is closed by hand.
PyObject* transit_add(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3 || !PyList_CheckExact(args[0]) || PyList_GET_SIZE(args[0]) != 2 ||
      !PySet_Check(PyList_GET_ITEM(args[0], 1))) {
    PyErr_SetString(PyExc_TypeError, "_transit_add(transit, delta, future)");
    return nullptr;
  }
  const Py_ssize_t now = PyLong_AsSsize_t(PyList_GET_ITEM(args[0], 0));
  if (now == -1 && PyErr_Occurred() != nullptr) return nullptr;
  const Py_ssize_t delta = PyLong_AsSsize_t(args[1]);
  if (delta == -1 && PyErr_Occurred() != nullptr) return nullptr;
  PyObject* moved = PyLong_FromSsize_t(now + delta);
  if (moved == nullptr) return nullptr;
  // Weak: a future in transit is still let go with its last holder (its outcome then goes back
  // from its finalizer). The basic weak reference of a live object is made once and found again,
  // so leaving allocates nothing; one whose object is going is pruned by give_back_stranded.
  PyObject* in_transit = PyList_GET_ITEM(args[0], 1);
  PyObject* ref = PyWeakref_NewRef(args[2], nullptr);
  if (ref == nullptr) {
    PyErr_Clear();
  } else {
    if ((delta > 0 ? PySet_Add(in_transit, ref) : PySet_Discard(in_transit, ref)) < 0)
      PyErr_Clear();
    Py_DECREF(ref);
  }
  PyList_SetItem(args[0], 0, moved);  // steals; an index in range: cannot fail
  Py_RETURN_NONE;
}

PyMethodDef g_future_defs[] = {
    {"_learn_wakeup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&learn_wakeup)),
     METH_FASTCALL, nullptr},
    {"_new_wakeup", &new_wakeup, METH_O, nullptr},
    {"_current_context", &current_context, METH_NOARGS, nullptr},
    {"_transit_add", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&transit_add)),
     METH_FASTCALL, nullptr},
};

// Names the page future's await slot reads, and the class's name in its namespace; interned at
// import, live for the process.
PyObject* g_first_await_name = nullptr;
PyObject* g_first_slot_name = nullptr;
PyObject* g_await_name = nullptr;
PyObject* g_class_name = nullptr;

// The page future's `await` (am_await), as its __await__ does it, but allocating nothing on the
// first await: that one takes the iterator made with the future and puts the future in its
// slot, reading and writing the class's slots only. Later awaits make an iterator each.
PyObject* page_future_await(PyObject* self) {
  PyObject* first = PyObject_GetAttr(self, g_first_await_name);
  if (first == nullptr) return nullptr;
  if (first == Py_None) {
    Py_DECREF(first);
    return call_class_method(self, g_await_name);
  }
  PyObject* slot = PyObject_GetAttr(self, g_first_slot_name);
  if (slot == nullptr || !PyList_CheckExact(slot) || PyList_GET_SIZE(slot) != 1 ||
      PyObject_SetAttr(self, g_first_await_name, Py_None) < 0 ||
      PyObject_SetAttr(self, g_first_slot_name, Py_None) < 0) {
    if (slot != nullptr && PyErr_Occurred() == nullptr)
      PyErr_SetString(PyExc_RuntimeError, "page future without its first await");
    Py_XDECREF(slot);
    Py_DECREF(first);
    return nullptr;
  }
  PyList_SetItem(slot, 0, Py_NewRef(self));  // an index in range: cannot fail
  Py_DECREF(slot);
  return first;
}

void use_page_future_await(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_as_async->am_await = page_future_await;
  PyType_Modified(type);
}

// The class's source compiled, and the namespace it runs in: made at import, since CPython
// 3.11's compiler does not check all of its own allocations (one that fails there ends the
// process), and nothing compiled on a call path can be told apart from that. Never destroyed.
PyObject* g_page_future_code = nullptr;
PyObject* g_page_future_scope = nullptr;

// Running the class's code takes asyncio from sys.modules, where the running loop's asyncio is.
// A run that failed (memory running out) leaves the namespace fit to run again: each run
// binds every name afresh.
PyObject* make_async_page_future_type() {
  py::object ran = py::reinterpret_steal<py::object>(
      PyEval_EvalCode(g_page_future_code, g_page_future_scope, g_page_future_scope));
  if (!ran) throw py::error_already_set();
  PyObject* cls = PyDict_GetItemWithError(g_page_future_scope, g_class_name);
  if (cls == nullptr) {
    if (PyErr_Occurred() == nullptr)
      PyErr_SetString(PyExc_RuntimeError, "the page future's class was not made");
    throw py::error_already_set();
  }
  py::object made = py::reinterpret_borrow<py::object>(cls);
  use_page_future_await(made);
  return made.release().ptr();
}

// The future type of `__anext__`, made on the first await rather than at import: it subclasses
// asyncio.Future, and importing asyncio with the module would make every program's import
// several times slower, streams or not. By then a loop is running, so asyncio is loaded and
// nothing is imported here. Making the class runs Python code, which may let another thread
// make one too; the interpreter lock orders them and the first one stored stays. No lock of
// ours is held meanwhile, so nothing can wait on another thread. Never destroyed.
PyObject* g_page_future_type = nullptr;

py::handle page_future_type() {
  if (g_page_future_type == nullptr) {
    PyObject* made = make_async_page_future_type();
    if (g_page_future_type == nullptr) {
      g_page_future_type = made;
    } else {
      Py_DECREF(made);
    }
  }
  return g_page_future_type;
}

}  // namespace

void prepare_page_future_type() {
  if (g_page_future_code != nullptr) return;  // a retried import
  for (auto [name, text] : {std::pair{&g_first_await_name, "_first_await"},
                            std::pair{&g_first_slot_name, "_first_slot"},
                            std::pair{&g_await_name, "__await__"},
                            std::pair{&g_class_name, "AsyncPageFuture"}}) {
    if (*name == nullptr) *name = PyUnicode_InternFromString(text);
    if (*name == nullptr) throw py::error_already_set();
  }
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["__name__"] = py::str("_quarnel");  // the class's module
  for (PyMethodDef& def : g_future_defs) {
    py::object function = py::reinterpret_steal<py::object>(PyCFunction_New(&def, nullptr));
    if (!function) throw py::error_already_set();
    scope[def.ml_name] = function;
  }
  // The compiler may fail for lack of memory without setting an error; this source always
  // compiles, so a failure without one is memory running out.
  PyObject* code = Py_CompileString(kPageFutureSource, "<_quarnel AsyncPageFuture>",
                                    Py_file_input);
  if (code == nullptr) {
    if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    throw py::error_already_set();
  }
  g_page_future_scope = scope.release().ptr();
  g_page_future_code = code;
}

py::object make_page_future(py::handle loop, py::handle give_back, py::handle transit) {
  return page_future_type()(loop, give_back, py::none(), transit);
}

py::object make_transit_count() {
  py::list transit(2);
  transit[0] = py::int_(0);
  py::object futures = py::reinterpret_steal<py::object>(PySet_New(nullptr));
  if (!futures) throw py::error_already_set();
  transit[1] = futures;
  return transit;
}

void give_back_stranded(py::handle transit) {
  if (transit_count(transit) <= 0) return;
  // A copy: handing an outcome back takes its future out of the set.
  PyObject* in_transit = PyList_GET_ITEM(transit.ptr(), 1);
  py::tuple refs = py::reinterpret_steal<py::tuple>(PySequence_Tuple(in_transit));
  if (!refs) throw py::error_already_set();
  for (py::handle ref : refs) {
    PyObject* future = PyWeakref_GetObject(ref.ptr());  // borrowed
    if (future == Py_None) {
      if (PySet_Discard(in_transit, ref.ptr()) < 0) throw py::error_already_set();
      continue;
    }
    py::reinterpret_borrow<py::object>(future).attr("_stranded")();
  }
}

Py_ssize_t transit_count(py::handle transit) {
  // Small ints only, written by the futures' own code: reading one allocates nothing.
  PyObject* count = PyList_GET_ITEM(transit.ptr(), 0);
  const Py_ssize_t n = PyLong_AsSsize_t(count);
  if (n == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return 0;
  }
  return n;
}

void deliver_to_page_future(py::handle future, py::handle value, bool failed,
                            std::optional<std::uint64_t> order) {
  py::object place = order ? py::object(py::int_(*order)) : py::object(py::none());
  future.attr("_deliver")(value, py::bool_(failed), place);
}

void watch_page_future(py::handle future, py::handle callback) {
  future.attr("_watch")(callback);
}

bool page_future_unclaimed(py::handle future) {
  // Any other reference is code that holds the future, and may await it or read it later.
  if (Py_REFCNT(future.ptr()) != 1) return false;
  return future.attr("_unclaimed")().cast<bool>();
}

}  // namespace quarnel::python
