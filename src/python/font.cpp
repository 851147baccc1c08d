#include "registry.hpp"

namespace quarnel::python {

void register_font(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
