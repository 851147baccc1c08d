// The Python class PDFDocument: one opened core document, shared with the page objects and the
// extraction functions that take it as their `doc` argument, plus the Python values `getobj`
// built for its indirect objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "binding.hpp"
#include "document/pdf_document.hpp"
#include "shared_values.hpp"

namespace quarnel::python {

struct PyPDFDocument {
  std::shared_ptr<const PDFDocument> inner;  // never replaced after construction
  BorrowFlag borrow;
  // Object number to the value getobj built. Guarded by the interpreter lock (never held while
  // a value is built, so two threads may both build one; the later store wins). Its values hold
  // PDFObjRefs back to this object, hence the garbage-collector support.
  std::unordered_map<std::uint32_t, pybind11::object> resolved_cache;
  // What pages share of their `resources`, `attrs` and `annots`, converted once and kept only
  // while something outside the document holds it. Guarded by the interpreter lock, like the above.
  SharedValues shared_values;

  int traverse(visitproc visit, void* arg) const {
    for (const auto& [id, value] : resolved_cache) Py_VISIT(value.ptr());
    return shared_values.traverse(visit, arg);
  }
  void clear() {
    auto dropped = std::move(resolved_cache);
    resolved_cache.clear();
    shared_values.clear();
  }
};

// Adds the PDFDocument class.
void register_pdf_document_class(pybind11::module_& m);

// The PyPDFDocument behind a `doc` argument; TypeError naming `name` for anything else.
PyPDFDocument& document_arg(pybind11::handle obj, const char* name);

}  // namespace quarnel::python
