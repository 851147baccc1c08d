/*
 * Checks a Python page argument, then shares its core page or builds a bare one.
 */
#include "layout_rebuild.hpp"

#include <memory>
#include <string>

#include "binding.hpp"
#include "layout_types.hpp"

namespace quarnel::python {

std::shared_ptr<const LTPage> shared_ltpage_arg(pybind11::handle obj) {
  // Tested before the cast, whose own failure would surface as RuntimeError.
  if (!py::isinstance<PyLTPage>(obj)) {
    raise_type_error("argument 'ltpage': expected LTPage, got " +
                     std::string(Py_TYPE(obj.ptr())->tp_name));
  }
  const PyLTPage& page = obj.cast<const PyLTPage&>();
  if (page.core) return page.core;
  const Box4& b = page.bbox;
  // Not stored back, so each such call builds another page.
  return std::make_shared<const LTPage>(page.pageid, Rect{b[0], b[1], b[2], b[3]}, page.rotate);
}

}  // namespace quarnel::python
