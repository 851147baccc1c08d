#include "py_document.hpp"
#include "registry.hpp"

namespace quarnel::python {

void register_document(pybind11::module_& m) { register_pdf_document_class(m); }

}  // namespace quarnel::python
