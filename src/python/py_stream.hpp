// The Python class PDFStream: a stream's attributes as a Python dict plus its raw bytes,
// optionally bound to the Python PDFDocument through which `get_data` decrypts and decodes it.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "model/object.hpp"

namespace quarnel::python {

namespace py = pybind11;

struct PyPDFStream {
  PyPDFStream(PDFStream s, py::object a, py::object d)
      : stream(std::move(s)), attrs(std::move(a)), doc(std::move(d)) {}

  PDFStream stream;  // the library stream; the Python `attrs` dict is a separate copy
  py::object attrs;  // the dict shown to Python
  py::object doc;    // None when unbound

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(attrs.ptr());
    Py_VISIT(doc.ptr());
    return 0;
  }
  void clear() {
    attrs = py::none();
    doc = py::none();
  }
};

// A new Python PDFStream holding a copy of `stream` (raw bytes shared), the converted `attrs`
// and `doc` (an empty handle or None: unbound).
py::object make_py_stream(const PDFStream& stream, py::object attrs, py::handle doc);

void register_pdf_stream_class(py::module_& m);

}  // namespace quarnel::python
