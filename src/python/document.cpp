#include "registry.hpp"

namespace quarnel::python {

void register_document(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
