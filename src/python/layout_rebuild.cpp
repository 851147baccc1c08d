#include "layout_rebuild.hpp"

#include "binding.hpp"

namespace quarnel::python {

LTPage ltpage_arg(pybind11::handle obj) {
  (void)obj;
  raise_type_error("argument 'ltpage': expected LTPage");
}

}  // namespace quarnel::python
