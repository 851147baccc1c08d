#include "registry.hpp"

namespace quarnel::python {

// Will register the lenient casting functions (value conversions with fallbacks).
void register_casting(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
