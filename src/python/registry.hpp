// Registration entry points of the Python-facing areas, called in a fixed order by the module
// function. Each adds its classes, functions and constants to the module and throws
// pybind11::error_already_set (or another pybind11 exception) on failure.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

void register_laparams(pybind11::module_& m);     // params.cpp
void register_casting(pybind11::module_& m);      // casting.cpp
void register_codec(pybind11::module_& m);        // codec.cpp
void register_document(pybind11::module_& m);     // document.cpp
void register_font(pybind11::module_& m);         // font.cpp
void register_image_writer(pybind11::module_& m); // image.cpp
void register_layout(pybind11::module_& m);       // layout.cpp
// The converter classes and TagExtractor; added by register_layout after the layout classes.
void register_converters(pybind11::module_& m);   // converters.cpp
void register_stream(pybind11::module_& m);       // stream.cpp
void register_table(pybind11::module_& m);        // table.cpp
void register_utils(pybind11::module_& m);        // utils.cpp

// The exception for an internal failure: derives from BaseException, so that `except
// Exception` in user code does not swallow a broken invariant. Created once; not a module
// attribute.
PyObject* internal_error_type();
// The exception for a caller's parameter that cannot be used, where the internal-failure
// exception was raised before: a subclass of both ValueError and that exception, so that code
// catching either keeps working. Created once; not a module attribute.
PyObject* parameter_error_type();

}  // namespace quarnel::python
