#include "registry.hpp"

namespace quarnel::python {

void register_utils(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
