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

namespace quarnel::python {

struct PyPDFDocument {
  std::shared_ptr<const PDFDocument> inner;  // never replaced after construction
  BorrowFlag borrow;
  // Object number to the value getobj built. Guarded by the interpreter lock (never held while
  // a value is built, so two threads may both build one; the later store wins). Its values hold
  // PDFObjRefs back to this object, hence the garbage-collector support.
  std::unordered_map<std::uint32_t, pybind11::object> resolved_cache;
  // Pages whose resource dictionary is one shared dictionary (a reference, or a page-tree node's
  // own value) share one `resources` dict and one converted "Resources" entry of `attrs`, keyed
  // by `shared_resources_key`. Guarded by the interpreter lock, like the above.
  std::unordered_map<std::uint64_t, pybind11::object> resources_cache;
  struct ConvertedResources {
    pybind11::object value;
    std::size_t counted = 0;  // values its conversion made, charged to each page's bound
  };
  std::unordered_map<std::uint64_t, ConvertedResources> attrs_resources_cache;

  int traverse(visitproc visit, void* arg) const {
    for (const auto& [id, value] : resolved_cache) Py_VISIT(value.ptr());
    for (const auto& [id, value] : resources_cache) Py_VISIT(value.ptr());
    for (const auto& [id, entry] : attrs_resources_cache) Py_VISIT(entry.value.ptr());
    return 0;
  }
  void clear() {
    auto dropped = std::move(resolved_cache);
    resolved_cache.clear();
    auto dropped_resources = std::move(resources_cache);
    resources_cache.clear();
    auto dropped_attrs_resources = std::move(attrs_resources_cache);
    attrs_resources_cache.clear();
  }
};

// Adds the PDFDocument class.
void register_pdf_document_class(pybind11::module_& m);

// The PyPDFDocument behind a `doc` argument; TypeError naming `name` for anything else.
PyPDFDocument& document_arg(pybind11::handle obj, const char* name);

}  // namespace quarnel::python
