#include "registry.hpp"

namespace quarnel::python {

// Will register ImageWriter, which exports the images of layout pages.
void register_image_writer(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
