#include "registry.hpp"

namespace quarnel::python {

void register_image_writer(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
