// The layout classes, added in the module's fixed order (the converters follow them).
#include "layout_types.hpp"
#include "registry.hpp"

namespace quarnel::python {

void register_layout(pybind11::module_& m) {
  register_lt_page(m);
  register_lt_char(m);
  register_lt_text(m);
  register_lt_image(m);
  register_lt_figure(m);
  register_lt_graphics(m);
  register_lt_anno(m);
  register_converters(m);
}

}  // namespace quarnel::python
