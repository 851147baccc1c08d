#include "entry_guard.hpp"

#include <Python.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

#include "interruptible.hpp"

namespace quarnel::python {

namespace {

using FastKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using VarKeywords = PyObject* (*)(PyObject*, PyObject*, PyObject*);

// pybind11's dispatcher, as this module's function records name it. Written once, at import.
PyCFunction g_dispatcher = nullptr;

// Function pointers of one kind as another, the way CPython stores methods of every calling
// convention as a PyCFunction.
template <typename To, typename From>
To as(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(f));
}

// Whether `exc` (a TypeError instance) is one pybind11's dispatcher made itself for a value it
// could not convert: its message is one of the dispatcher's two. A TypeError raised by Python
// code that a call runs (a caller's __index__, a file's read()) is the caller's, whatever its
// cause.
bool made_by_dispatcher(PyObject* exc) {
  PyObject* args = reinterpret_cast<PyBaseExceptionObject*>(exc)->args;
  if (args == nullptr || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1) return false;
  PyObject* msg = PyTuple_GET_ITEM(args, 0);
  // The dispatcher's texts are ASCII, whose characters a str holds as they are.
  if (!PyUnicode_Check(msg) || PyUnicode_IS_ASCII(msg) == 0) return false;
  const std::string_view text(static_cast<const char*>(PyUnicode_DATA(msg)),
                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(msg)));
  // A return value: "Unable to convert function return value to a Python type! The signature
  // was ...". An argument: "<name>(): incompatible function arguments. ..." (or "constructor").
  return text.starts_with("Unable to convert function return value to a Python type!") ||
         text.find("(): incompatible function arguments. ") != std::string_view::npos ||
         text.find("(): incompatible constructor arguments. ") != std::string_view::npos;
}

// pybind11's dispatcher reports a return value or an argument it could not convert as
// TypeError, with the error the conversion met as its cause. Where that cause is MemoryError,
// the MemoryError is what the caller gets; any other pending error stays.
void pass_on_memory_error() {
  if (PyErr_ExceptionMatches(PyExc_TypeError) == 0) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  PyObject* cause = value != nullptr && PyErr_GivenExceptionMatches(type, PyExc_TypeError) != 0 &&
                            made_by_dispatcher(value)
                        ? PyException_GetCause(value)
                        : nullptr;
  if (cause == nullptr || PyErr_GivenExceptionMatches(cause, PyExc_MemoryError) == 0) {
    Py_XDECREF(cause);
    PyErr_Restore(type, value, traceback);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyObject* cause_type = reinterpret_cast<PyObject*>(Py_TYPE(cause));
  Py_INCREF(cause_type);
  PyErr_Restore(cause_type, cause, PyException_GetTraceback(cause));
}

PyObject* guarded_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  LibraryCall call;
  PyObject* result = as<FastKeywords>(g_dispatcher)(self, args, nargs, kwnames);
  if (result == nullptr) pass_on_memory_error();
  return result;
}

PyObject* guarded_varargs(PyObject* self, PyObject* args, PyObject* kwargs) {
  LibraryCall call;
  PyObject* result = as<VarKeywords>(g_dispatcher)(self, args, kwargs);
  if (result == nullptr) pass_on_memory_error();
  return result;
}

struct Walk {
  PyCFunction wrapper = nullptr;
  std::size_t guarded = 0;
  std::unordered_set<PyObject*> types_seen;
};

void guard_attr(PyObject* obj, const char* name, Walk& walk, int depth);

// A function object, or what wraps one in a class: an instance method, a static or class
// method, a property's accessors.
void guard_callable(PyObject* obj, Walk& walk, int depth) {
  if (obj == nullptr || depth > 4) return;
  if (PyCFunction_Check(obj)) {
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(obj)->m_ml;
    if (def != nullptr && def->ml_meth == g_dispatcher) {
      def->ml_meth = walk.wrapper;
      ++walk.guarded;
    }
    return;
  }
  if (PyInstanceMethod_Check(obj)) {
    guard_callable(PyInstanceMethod_GET_FUNCTION(obj), walk, depth + 1);
  } else if (PyObject_TypeCheck(obj, &PyStaticMethod_Type) ||
             PyObject_TypeCheck(obj, &PyClassMethod_Type)) {
    guard_attr(obj, "__func__", walk, depth);
  } else if (PyObject_TypeCheck(obj, &PyProperty_Type)) {
    for (const char* name : {"fget", "fset", "fdel"}) guard_attr(obj, name, walk, depth);
  }
}

void guard_attr(PyObject* obj, const char* name, Walk& walk, int depth) {
  PyObject* value = PyObject_GetAttrString(obj, name);
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  guard_callable(value, walk, depth + 1);
  Py_DECREF(value);
}

void guard_type(PyTypeObject* type, Walk& walk) {
  if (!walk.types_seen.insert(reinterpret_cast<PyObject*>(type)).second) return;
  PyObject* dict = type->tp_dict;
  if (dict == nullptr) return;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) guard_callable(value, walk, 0);
}

bool of_this_module(const PyTypeObject* type) {
  return std::strncmp(type->tp_name, "_quarnel.", std::strlen("_quarnel.")) == 0;
}

}  // namespace

std::size_t guard_library_entries(py::module_& m) {
  Walk walk;
  {
    py::cpp_function probe([] {});
    if (!PyCFunction_Check(probe.ptr())) return 0;
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(probe.ptr())->m_ml;
    g_dispatcher = def->ml_meth;
    walk.wrapper = (def->ml_flags & METH_FASTCALL) != 0 ? as<PyCFunction>(&guarded_fast)
                                                         : as<PyCFunction>(&guarded_varargs);
  }
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  PyObject* dict = PyModule_GetDict(m.ptr());
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyType_Check(value)) {
      guard_type(reinterpret_cast<PyTypeObject*>(value), walk);
    } else {
      guard_callable(value, walk, 0);
    }
  }
  // Classes reachable only through their instances (iterators, streams).
  for (const auto& entry : py::detail::get_internals().registered_types_py) {
    if (of_this_module(entry.first)) guard_type(entry.first, walk);
  }
  return walk.guarded;
}

}  // namespace quarnel::python
