#include "registry.hpp"

namespace quarnel::python {

void register_layout(pybind11::module_& m) { register_converters(m); }

}  // namespace quarnel::python
