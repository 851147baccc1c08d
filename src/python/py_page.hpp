// The Python class PDFPage: one page of an open PDFDocument after attribute inheritance. Its
// number, boxes, rotation and label are copied when the object is made; its attribute
// dictionary, resource dictionary and annotation list are converted on first access and kept.
// Python code cannot construct one; PDFDocument.get_page and get_pages make them, and
// process_page interprets `core` over `doc`.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "shared_values.hpp"

namespace quarnel::python {

namespace py = pybind11;

struct PyPDFPage {
  std::uint32_t pageid = 0;
  std::optional<PageBox> mediabox;
  std::optional<PageBox> cropbox;
  std::optional<PageBox> bleedbox;
  std::optional<PageBox> trimbox;
  std::optional<PageBox> artbox;
  std::int64_t rotate = 0;
  std::optional<PageLabel> label;  // written out when read
  std::shared_ptr<const PDFPage> core;
  std::shared_ptr<const PDFDocument> doc;
  py::object py_doc;  // the Python PDFDocument that made the page (None when absent)
  // The values below that came from the document's shared values, handed back when the page
  // goes: declared between the two so that it is destroyed after the values, before `py_doc`.
  SharedUse shared_use;
  // Built on first access and then kept; empty handles until then. Guarded by the interpreter
  // lock: building runs Python code, and the first store wins.
  py::object annots_list;
  py::object attrs_dict;
  py::object resources_dict;
  // Every item of the annotation array as converted for `annots_list` (None where an item is
  // not an annotation), for attrs["Annots"], and the values they made; null where /Annots is
  // not an array.
  py::object annots_items;
  std::size_t annots_counted = 0;

  static PyPDFPage from_core(std::shared_ptr<const PDFPage> core,
                             std::shared_ptr<const PDFDocument> doc, py::handle py_doc);

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(annots_list.ptr());
    Py_VISIT(attrs_dict.ptr());
    Py_VISIT(resources_dict.ptr());
    Py_VISIT(annots_items.ptr());
    Py_VISIT(py_doc.ptr());
    return 0;
  }
  void clear() {
    annots_list = py::object();
    attrs_dict = py::object();
    resources_dict = py::object();
    annots_items = py::object();
    shared_use.give_back();  // while `py_doc` still keeps the document
    py_doc = py::object();
  }
};

// The PyPDFPage behind a `page` argument; TypeError naming `name` for anything else.
PyPDFPage& page_arg(py::handle obj, const char* name);

void register_pdf_page_class(py::module_& m);

}  // namespace quarnel::python
