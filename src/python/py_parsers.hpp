// Registration of the Python parser classes PSBaseParser, PSStackParser and PDFParser.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

void register_parser_classes(pybind11::module_& m);

}  // namespace quarnel::python
