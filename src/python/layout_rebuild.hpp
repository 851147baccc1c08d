// The core page behind a Python LTPage object, for the converter classes.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "layout/types/container.hpp"

namespace quarnel::python {

// An `ltpage` argument as its core page, shared with the Python page; a page that keeps none
// (never the case for pages the library made) gives an empty page of its number, box and
// rotation. Anything but an LTPage raises TypeError naming "ltpage". Interpreter lock held.
std::shared_ptr<const LTPage> shared_ltpage_arg(pybind11::handle obj);

}  // namespace quarnel::python
