// The Python objects the binding layer keeps for the life of the process (never released, like
// the type objects). All of them are made by make_process_objects, which the module's entry
// point runs once, on the importing thread, with the interpreter and import locks held, before
// any other thread can reach the library. None is made lazily: a first use made under a C++
// once-guard would let another thread that holds the interpreter lock wait on the guard while
// the making thread, inside an import that released the lock, waits for it back.
#pragma once

#include <Python.h>

namespace quarnel::python {

struct ProcessObjects {
  PyObject* sequence_abc = nullptr;     // collections.abc.Sequence
  PyObject* internal_error = nullptr;   // registry.hpp: internal_error_type
  PyObject* parameter_error = nullptr;  // registry.hpp: parameter_error_type
  PyObject* write_name = nullptr;       // the interned names "write" and "encode"
  PyObject* encode_name = nullptr;
  PyObject* left_out = nullptr;         // a bare object() that marks an argument left out
  PyObject* simple_namespace = nullptr;  // types.SimpleNamespace
  PyObject* native_callable_type = nullptr;  // native_callable.hpp
};

// Valid once the module has been imported; empty (null members) before.
const ProcessObjects& process_objects();

// Once per process, before the registrations run. Throws pybind11::error_already_set.
void make_process_objects();

// New references to the vexolith objects that values are made of. The package is imported with
// the module (its first import, under memory pressure, fails with whatever error reading its
// files meets: OSError, RuntimeError); each use takes it from `sys.modules` again, so an
// install without it, or a caller that removed it, gets the ImportError at the call that needs
// it. Throw pybind11::error_already_set.
PyObject* vexolith_module();
PyObject* objref_class();     // vexolith.pdftypes.PDFObjRef
PyObject* psliteral_class();  // vexolith.psparser.PSLiteral
PyObject* psexceptions_module();

}  // namespace quarnel::python
