#include "registry.hpp"

namespace quarnel::python {

void register_laparams(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
