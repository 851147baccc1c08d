// Puts a LibraryCall (interruptible.hpp) around every call into the module from Python, so that
// the exit hook knows which threads are inside the library and can keep them out of it while
// the interpreter finalizes. The same wrapper turns pybind11's TypeError for a return value or
// an argument it could not convert for lack of memory (a float, int, string, tuple, list or
// optional value whose object could not be allocated) into the MemoryError it met; a TypeError
// that Python code run by the call raised reaches the caller as it is, whatever its cause.
//
// pybind11 calls every bound function through one dispatcher, named in each function object's
// method record. Once the module is complete, each record of this module's functions, methods,
// properties, static and class methods is pointed at a wrapper that makes the LibraryCall and
// then calls the dispatcher: one place for all of them, whatever way a binding file
// registered its callable. The C-level slots of the layout classes make their own.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

namespace py = pybind11;

// At the end of module initialization, interpreter lock held. Returns how many function
// objects it guarded.
std::size_t guard_library_entries(py::module_& m);

}  // namespace quarnel::python
