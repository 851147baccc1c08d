// The Python class PDFDocument: one opened core document, shared with the page objects and the
// extraction functions that take it as their `doc` argument.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "binding.hpp"
#include "document/pdf_document.hpp"

namespace quarnel::python {

struct PyPDFDocument {
  std::shared_ptr<const PDFDocument> inner;  // never replaced after construction
  BorrowFlag borrow;
};

// Adds the PDFDocument class (constructor and from_path).
void register_pdf_document_class(pybind11::module_& m);

// The PyPDFDocument behind a `doc` argument; TypeError naming `name` for anything else.
PyPDFDocument& document_arg(pybind11::handle obj, const char* name);

}  // namespace quarnel::python
