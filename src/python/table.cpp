#include "registry.hpp"

namespace quarnel::python {

void register_table(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
