#include "registry.hpp"

namespace quarnel::python {

// Will register the page and table stream functions and classes (AsyncPageStream, PyTableStream).
void register_stream(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
