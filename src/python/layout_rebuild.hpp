// Core layout pages rebuilt from Python LTPage objects, for the converter classes.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "layout/types/container.hpp"

namespace quarnel::python {

struct PyLTPage;

// A Python page as a new core page: a copy of the core page it keeps; a page that keeps none
// has no items. Never fails.
LTPage py_ltpage_to_core(const PyLTPage& page);

// An `ltpage` argument as a new core page: a copy of the core page the Python page keeps, or
// the page rebuilt from its Python items. Anything but an LTPage raises TypeError naming
// "ltpage". Interpreter lock held.
LTPage ltpage_arg(pybind11::handle obj);
// The same, shared with the Python page instead of copied where it keeps a core page.
std::shared_ptr<const LTPage> shared_ltpage_arg(pybind11::handle obj);

}  // namespace quarnel::python
