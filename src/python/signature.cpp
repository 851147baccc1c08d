#include "signature.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "utils/thread_state.hpp"

namespace quarnel::python {

namespace {

QUARNEL_THREAD_LOCAL const std::string* g_current_function = nullptr;

// A keyword name as errors show it: at most 200 characters, as CPython shows names.
std::string shown_name(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return "?";
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  std::string out(text, static_cast<std::size_t>(std::min<Py_ssize_t>(size, 200)));
  return out;
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string argument_prefix(const char* name) {
  std::string out;
  if (g_current_function != nullptr) out = *g_current_function + "() ";
  out += "argument '";
  out += name;
  out += "'";
  return out;
}

CallContext::CallContext(const std::string& fname) : previous_(g_current_function) {
  g_current_function = &fname;
  // Before the call can run out of memory: a std::bad_alloc needs this thread's exception state.
  touch_thread_state();
}

CallContext::~CallContext() { g_current_function = previous_; }

Signature::Signature(std::string fname, std::initializer_list<Param> params)
    : fname_(std::move(fname)), params_(params) {}

Args Signature::bind(const py::args& args, const py::kwargs& kwargs) const {
  const std::size_t n_params = params_.size();
  const std::size_t n_pos = static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr()));
  if (n_pos > n_params) {
    raise_type_error(fname_ + "() takes " + (n_params == 0 ? "no arguments" : "at most " + plural(n_params, "positional argument")) +
                     " (" + std::to_string(n_pos) + " given)");
  }
  Args out;
  out.values_.assign(n_params, py::handle());
  for (std::size_t i = 0; i < n_pos; ++i)
    out.values_[i] = PyTuple_GET_ITEM(args.ptr(), static_cast<Py_ssize_t>(i));
  if (kwargs && PyDict_GET_SIZE(kwargs.ptr()) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t it = 0;
    while (PyDict_Next(kwargs.ptr(), &it, &key, &value)) {
      std::string name = shown_name(key);
      auto found = std::find_if(params_.begin(), params_.end(),
                                [&](const Param& p) { return name == p.name; });
      if (found == params_.end() || !PyUnicode_Check(key)) {
        raise_type_error(fname_ + "() got an unexpected keyword argument '" + name + "'");
      }
      const std::size_t index = static_cast<std::size_t>(found - params_.begin());
      if (out.values_[index]) {
        raise_type_error("argument for " + fname_ + "() given by name ('" + name +
                         "') and position (" + std::to_string(index + 1) + ")");
      }
      out.values_[index] = value;
    }
  }
  for (std::size_t i = 0; i < n_params; ++i) {
    if (out.values_[i]) continue;
    if (!params_[i].default_value) {
      raise_type_error(fname_ + "() missing required argument '" + params_[i].name + "' (pos " +
                       std::to_string(i + 1) + ")");
    }
    out.values_[i] = params_[i].default_value;
  }
  return out;
}

std::string Signature::params_text() const {
  std::string out;
  for (const Param& p : params_) {
    if (!out.empty()) out += ", ";
    out += p.name;
    if (!p.default_value) continue;
    // A private sentinel (an argument left out means something None does not) shows as "...".
    const std::string shown = py::repr(p.default_value).cast<std::string>();
    out += "=" + (shown.starts_with("<") ? std::string("...") : shown);
  }
  return out;
}

std::string init_doc(std::string_view params) {
  std::string doc = "__init__(self";
  if (!params.empty()) (doc += ", ") += params;
  return doc + ")\n--\n\n";
}

void set_class_text_signature(py::handle cls, std::string_view params) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  const char* dot = std::strrchr(type->tp_name, '.');
  const std::string name = dot != nullptr ? dot + 1 : type->tp_name;
  const std::string old = type->tp_doc != nullptr ? type->tp_doc : "";
  if (old.compare(0, name.size() + 1, name + "(") == 0) return;
  const std::string doc = name + "(" + std::string(params) + ")\n--\n\n" + old;
  // Heap types own their internal docstring, allocated and freed with the object allocator.
  auto* copy = static_cast<char*>(PyObject_Malloc(doc.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, doc.c_str(), doc.size() + 1);
  PyObject_Free(const_cast<char*>(type->tp_doc));
  type->tp_doc = copy;
  PyType_Modified(type);
}

void raise_not_initialised(const py::detail::type_info* info) {
  // "_quarnel.LTChar" names the class LTChar.
  const char* full = info != nullptr ? info->type->tp_name : "object";
  const char* dot = std::strrchr(full, '.');
  raise_type_error(std::string(dot != nullptr ? dot + 1 : full) + " object is not initialised");
}

void refuse_pickling(py::handle cls) {
  // Reads nothing of the instance, so that a bare one is refused alike.
  auto refuse = [](py::handle self, py::args) -> py::object {
    PyErr_Format(PyExc_TypeError, "cannot pickle '%.200s' object", Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  };
  for (const char* name : {"__reduce_ex__", "__reduce__"})
    py::setattr(cls, name, py::cpp_function(refuse, py::name(name), py::is_method(cls)));
}

namespace {

PyObject* checked_alloc(PyTypeObject* type, Py_ssize_t items) {
  PyObject* self = PyType_GenericAlloc(type, items);
  if (self == nullptr) {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    throw std::bad_alloc();
  }
  return self;
}

// Frees what tp_alloc made, before anything else was set up in it (pybind11's deallocator would
// read the value layout that was never made).
void discard_allocation(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC) != 0) PyObject_GC_UnTrack(self);
  type->tp_free(self);
  if (PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) != 0) Py_DECREF(type);
}

// What pybind11's own tp_new does, with both steps checked. Allocating may run a garbage
// collection and with it Python code, during which CPython may end a daemon thread at exit by
// unwinding its stack: that unwinding passes through, as it must.
PyObject* checked_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = nullptr;
  try {
    self = type->tp_alloc(type, 0);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
  if (self == nullptr) return nullptr;  // CPython's allocator, for a class derived in Python
  try {
    reinterpret_cast<py::detail::instance*>(self)->allocate_layout();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    set_error_from_current_exception();
    discard_allocation(self);
    return nullptr;
  }
  return self;
}

PyObject* g_iter_name = nullptr;  // "__iter__", interned; lives for the process

}  // namespace

PyObject* call_class_method(PyObject* self, PyObject* name) {
  // Looked up on the class, as the slots do: an instance attribute of that name is ignored.
  PyObject* method = PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(self)), name);
  if (method == nullptr) return nullptr;
  PyObject* result = PyObject_CallOneArg(method, self);
  Py_DECREF(method);
  return result;
}

namespace {

// iter() of a class whose `__iter__` is a method: calls it, and fails with the error its lookup
// or call raised. CPython's own slot reads a failed lookup (binding the method cannot allocate)
// as a class without `__iter__` and raises "object is not iterable", which a caller looking for
// leaves takes for one.
PyObject* iter_by_method(PyObject* self) { return call_class_method(self, g_iter_name); }

PyObject* g_repr_name = nullptr;  // "__repr__", interned; lives for the process

// repr() of a class whose `__repr__` is a method, in the same way: CPython's own slot reads a
// failed lookup as a class without `__repr__` and gives "<X object at 0x...>" instead.
PyObject* repr_by_method(PyObject* self) { return call_class_method(self, g_repr_name); }

}  // namespace

void use_checked_repr(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (g_repr_name == nullptr) {
    g_repr_name = PyUnicode_InternFromString("__repr__");
    if (g_repr_name == nullptr) throw py::error_already_set();
  }
  // Only a class that defines `__repr__` itself; the others keep the repr they inherit.
  if (type->tp_dict == nullptr || PyDict_GetItemWithError(type->tp_dict, g_repr_name) == nullptr) {
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return;
  }
  type->tp_repr = repr_by_method;
  PyType_Modified(type);
}

void use_checked_iter(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (type->tp_iter == nullptr || type->tp_iter == PyObject_SelfIter) return;
  if (g_iter_name == nullptr) {
    g_iter_name = PyUnicode_InternFromString("__iter__");
    if (g_iter_name == nullptr) throw py::error_already_set();
  }
  type->tp_iter = iter_by_method;
  PyType_Modified(type);
}

namespace {

// Calling a class that has no constructor. pybind11's own slot builds its message in a
// std::string, whose failed allocation would throw through CPython and end the process; a
// class that defines `__init__` replaces this slot.
int refuse_construction(PyObject* self, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", Py_TYPE(self)->tp_name);
  return -1;
}

}  // namespace

void use_checked_allocation(PyHeapTypeObject* heap_type) {
  // Set before the type is readied, so that CPython makes the class's `__new__` from tp_new.
  heap_type->ht_type.tp_alloc = checked_alloc;
  heap_type->ht_type.tp_new = checked_new;
  heap_type->ht_type.tp_init = refuse_construction;
}

void remove_conduit(py::handle cls) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
  if (dict == nullptr || PyDict_GetItemString(dict, "_pybind11_conduit_v1_") == nullptr) return;
  if (PyObject_DelAttrString(cls.ptr(), "_pybind11_conduit_v1_") != 0) throw py::error_already_set();
}

}  // namespace quarnel::python
