// Python classes over the character maps of the core: `CMap`, `IdentityCMap`,
// `IdentityCMapByte` and `UnicodeMap`. The dict views (`attrs`, `code2cid`, `cid2unichr`) are
// built on first access and then the same object is returned on every access.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <map>
#include <string>

#include "../core/font/cmap.hpp"
#include "../core/font/unicode_map.hpp"

namespace quarnel::python {

namespace py = pybind11;

struct PyCMap {
  CMap inner;
  py::object attrs_cache;     // empty until built
  py::object code2cid_cache;  // empty until built

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(attrs_cache.ptr());
    Py_VISIT(code2cid_cache.ptr());
    return 0;
  }
  void clear() {
    attrs_cache = py::object();
    code2cid_cache = py::object();
  }
};

struct PyIdentityCMap {
  IdentityCMap inner;
};

struct PyIdentityCMapByte {
  IdentityCMapByte inner;
};

struct PyUnicodeMap {
  UnicodeMap inner;
  std::map<std::uint32_t, std::string> cid2unichr_data;  // what the view shows
  py::object cid2unichr_cache;

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(cid2unichr_cache.ptr());
    return 0;
  }
  void clear() { cid2unichr_cache = py::object(); }
};

// A copy of any object offering a buffer of bytes; TypeError "<label> expects a bytes-like
// object" otherwise.
std::string cmap_bytes_from_py(py::handle obj, const char* label);

// Adds one code to a nested dict keyed by byte values; TypeError when the path runs through a
// key that holds a CID.
void insert_code2cid(py::dict root, std::string_view code, std::uint32_t cid);

// A new Python object over a copy of a font's map.
py::object dyn_cmap_to_py(const DynCMap& cmap);

void register_cmap_classes(py::module_& m);
void register_cmapdb(py::module_& m);
void register_font_classes(py::module_& m);
void register_font_functions(py::module_& m);

}  // namespace quarnel::python
