// The Python classes PSLiteral and PSKeyword, and the process-wide intern tables behind LIT,
// KWD, the parsers and the object conversions, which make the interned object of a name unique
// for the life of the process.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::python {

namespace py = pybind11;

struct PyPSLiteral {
  std::string name;  // bytes
};

struct PyPSKeyword {
  std::string name;  // bytes
};

// The one module PSLiteral / PSKeyword object for the name bytes (created on first use).
py::object intern_psliteral(std::string_view name);
py::object intern_pskeyword(std::string_view name);

// The name bytes of a `name` argument of the constructors, LIT and KWD: a byte sequence
// (bytes-like, or a sequence of ints 0..255), else a str as UTF-8; else the str TypeError.
std::string name_bytes_arg(py::handle obj);

// Adds PSLiteral and PSKeyword (registered before the parsers) and LIT and KWD (after the
// classes of the document module).
void register_ps_name_classes(py::module_& m);
void register_ps_name_functions(py::module_& m);

}  // namespace quarnel::python
