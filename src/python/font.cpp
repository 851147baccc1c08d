/*
 * Registers the font module's classes and functions by calling four registration steps.
 */
#include "font_cmap.hpp"
#include "registry.hpp"

namespace quarnel::python {

void register_font(pybind11::module_& m) {
  register_cmap_classes(m);
  register_cmapdb(m);
  register_font_classes(m);
  register_font_functions(m);
}

}  // namespace quarnel::python
