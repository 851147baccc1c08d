#include "registry.hpp"

namespace quarnel::python {

// Will register the font classes and functions (PDFFont, PDFCIDFont, CMapDB, CMap, UnicodeMap, EncodingDB).
void register_font(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
