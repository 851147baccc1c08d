#include "registry.hpp"

namespace quarnel::python {

// Will register the layout classes (LTPage and the other LT* classes) and the converters.
void register_layout(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
