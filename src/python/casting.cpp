#include "registry.hpp"

namespace quarnel::python {

void register_casting(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
