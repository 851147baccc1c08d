// Core layout pages rebuilt from Python LTPage objects, for the converter classes.
#pragma once

#include <pybind11/pybind11.h>

#include "layout/types/container.hpp"

namespace quarnel::python {

struct PyLTPage;

// A Python page as a new core page: a copy of the core page it keeps; a page that keeps none is
// rebuilt from its converted Python items (none converted: no items). Never fails.
LTPage py_ltpage_to_core(const PyLTPage& page);

// An `ltpage` argument as a new core page: a copy of the core page the Python page keeps, or
// the page rebuilt from its Python items. Anything but an LTPage raises TypeError naming
// "ltpage". Interpreter lock held.
LTPage ltpage_arg(pybind11::handle obj);

}  // namespace quarnel::python
