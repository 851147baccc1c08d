/*
 * Builds a fixed set of Python objects into a local struct and publishes it in one assignment, so
 * that readers of `process_objects` see either null members or the full set. The last step also
 * tries the vexolith imports, tolerating only ImportError. The accessors at the end are separate
 * from that state: they import again on each call and return a new reference that the caller must
 * release.
 */
#include "process_objects.hpp"

#include <pybind11/pybind11.h>

#include "native_callable.hpp"

namespace py = pybind11;

namespace quarnel::python {

namespace {

ProcessObjects g_objects;  // written once, by the importing thread

// For C API calls that return null with a Python error set: the exception thrown takes over that
// pending error, so nothing may clear it in between.
PyObject* checked(PyObject* made) {
  if (made == nullptr) throw py::error_already_set();
  return made;
}

}  // namespace

const ProcessObjects& process_objects() { return g_objects; }

void make_process_objects() {
  if (g_objects.sequence_abc != nullptr) return;  // a retried import after a failed one
  ProcessObjects made;
  made.sequence_abc =
      py::object(py::module_::import("collections.abc").attr("Sequence")).release().ptr();
  // Derived from BaseException, so a Python `except Exception` does not catch it; ParameterError
  // is caught there, through ValueError.
  made.internal_error = checked(PyErr_NewExceptionWithDoc(
      "_quarnel.InternalError", "An internal failure of the quarnel library.",
      PyExc_BaseException, nullptr));
  PyObject* bases = checked(PyTuple_Pack(2, PyExc_ValueError, made.internal_error));
  made.parameter_error = PyErr_NewExceptionWithDoc(
      "_quarnel.ParameterError",
      "A parameter that cannot be used: both a ValueError and an InternalError.", bases,
      nullptr);
  // The tuple goes before the result is checked, so that it is released on failure too.
  Py_DECREF(bases);
  checked(made.parameter_error);
  made.write_name = checked(PyUnicode_InternFromString("write"));
  made.encode_name = checked(PyUnicode_InternFromString("encode"));
  made.left_out = checked(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  made.simple_namespace =
      py::object(py::module_::import("types").attr("SimpleNamespace")).release().ptr();
  made.native_callable_type = make_native_callable_type();
  // A package that cannot be found is left for the calls that need it to report.
  for (const char* name : {"vexolith", "vexolith.pdftypes", "vexolith.psparser",
                           "vexolith.psexceptions"}) {
    try {
      py::module_::import(name);
    } catch (py::error_already_set& e) {
      // ModuleNotFoundError is a subclass and is passed over as well. Other errors leave
      // `g_objects` empty, so a retried import starts again from the top.
      if (!e.matches(PyExc_ImportError)) throw;
    }
  }
  g_objects = made;
}

namespace {

PyObject* imported(const char* module, const char* attr) {
  py::object mod = py::module_::import(module);
  return (attr != nullptr ? py::object(mod.attr(attr)) : mod).release().ptr();
}

}  // namespace

PyObject* vexolith_module() { return imported("vexolith", nullptr); }
PyObject* objref_class() { return imported("vexolith.pdftypes", "PDFObjRef"); }
PyObject* psliteral_class() { return imported("vexolith.psparser", "PSLiteral"); }
PyObject* psexceptions_module() { return imported("vexolith.psexceptions", nullptr); }

}  // namespace quarnel::python
