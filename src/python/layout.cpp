#include "registry.hpp"

namespace quarnel::python {

void register_layout(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
