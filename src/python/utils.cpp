#include "registry.hpp"

namespace quarnel::python {

// Will register the utility functions and Plane.
void register_utils(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
