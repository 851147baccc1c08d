// Entry point of the extension module `_quarnel`. Written against the CPython API directly:
// the module is created once per process (a re-import returns the same object) and refuses a
// second interpreter, which pybind11's module macro does not do.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "api/worker_pool.hpp"
#include "entry_guard.hpp"
#include "exit_hook.hpp"
#include "fork_handlers.hpp"
#include "interruptible.hpp"
#include "process_objects.hpp"
#include "registry.hpp"
#include "signature.hpp"

// The build mends pybind11 (third_party/pybind11, CMakeLists.txt): another copy of its headers
// found first would lose the mends without a word.
#if !defined(QUARNEL_PYBIND11_PATCHED)
#error "pybind11's headers are not the mended ones (third_party/pybind11/README.md)"
#endif

namespace py = pybind11;

namespace quarnel::python {

// Made at import (process_objects.hpp); only a failed import could ask for them before that.
PyObject* internal_error_type() {
  PyObject* type = process_objects().internal_error;
  return type != nullptr ? type : PyExc_RuntimeError;
}

PyObject* parameter_error_type() {
  PyObject* type = process_objects().parameter_error;
  return type != nullptr ? type : PyExc_ValueError;
}

namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_quarnel",
    "Python module for quarnel PDF library.",
    0,  // no per-module state
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* g_module = nullptr;  // the one module object, once created
std::atomic<std::int64_t> g_interpreter_id{-1};

// Appends to __all__ every name the step added to the module, in the order it added them.
void run_step(py::module_& m, void (*step)(py::module_&)) {
  py::dict d = m.attr("__dict__");
  py::set before;
  for (auto item : d) before.add(item.first);
  step(m);
  py::list all = m.attr("__all__");
  for (auto item : d) {
    if (!before.contains(item.first)) all.append(item.first);
  }
}

void module_function(py::module_& m) {
  m.attr("__all__") = py::list();
  m.attr("__version__") = py::str("1.3.1");
  m.attr("__all__").cast<py::list>().append("__version__");
  // pybind11 reports a Python object it could not allocate as a RuntimeError; that is memory
  // running out, which callers handle as MemoryError.
  py::register_local_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::runtime_error& e) {
      if (!is_allocation_failure(e)) throw;
      PyErr_NoMemory();
    }
  });
  // Keep the docstrings exactly as written: no generated signature lines.
  py::options options;
  options.disable_function_signatures();
  run_step(m, register_laparams);
  run_step(m, register_casting);
  run_step(m, register_codec);
  run_step(m, register_document);
  run_step(m, register_font);
  run_step(m, register_image_writer);
  run_step(m, register_layout);
  run_step(m, register_stream);
  run_step(m, register_table);
  run_step(m, register_utils);
  // Classes registered without make_class (signature.hpp) still lose pybind11's extra member.
  // Every iterable class, now that its `__iter__` is defined, passes on its failures, and so
  // does every class with a `__repr__` of its own.
  for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
    if (!PyType_Check(item.second.ptr())) continue;
    remove_conduit(item.second);
    use_checked_iter(item.second);
    use_checked_repr(item.second);
  }
}

PyObject* init_module() {
  // Only the main interpreter, even when it has not imported the module first: the binding
  // layer takes the interpreter lock through the main interpreter's thread states
  // (PyGILState), so a thread of another interpreter would wait for it forever.
  PyInterpreterState* interp = PyInterpreterState_Get();
  std::int64_t id = PyInterpreterState_GetID(interp);
  std::int64_t expected = -1;
  if (interp != PyInterpreterState_Main() ||
      (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id)) {
    PyErr_SetString(PyExc_ImportError,
                    "_quarnel supports only one Python interpreter per process: the main one");
    return nullptr;
  }
  if (g_module != nullptr) {
    Py_INCREF(g_module);
    return g_module;
  }
  // Before any thread of the library exists: a handler registered later, lazily, could be
  // copied half-registered into a child forked meanwhile.
  install_fork_handlers();
  PyObject* raw = PyModule_Create(&g_module_def);
  if (raw == nullptr) return nullptr;
  try {
    py::module_ m = py::reinterpret_steal<py::module_>(raw);
    make_process_objects();
    module_function(m);
    // Last, once every callable of the module exists.
    if (guard_library_entries(m) == 0) throw std::logic_error("no library entry guarded");
    // The helper threads stop taking pages as the interpreter ends, before the C++ run-time
    // destroys the static data a page in progress may still read.
    Py_AtExit(+[] { stop_helper_threads(); });
    install_exit_hook();
    g_module = m.release().ptr();  // kept for the life of the process
    Py_INCREF(g_module);
    return g_module;
  } catch (...) {
    set_error_from_current_exception();
  }
  return nullptr;
}

}  // namespace
}  // namespace quarnel::python

extern "C" PYBIND11_EXPORT PyObject* PyInit__quarnel() { return quarnel::python::init_module(); }
