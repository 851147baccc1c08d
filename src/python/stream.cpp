#include "registry.hpp"

namespace quarnel::python {

void register_stream(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
