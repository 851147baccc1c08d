#include "registry.hpp"

namespace quarnel::python {

void register_codec(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
