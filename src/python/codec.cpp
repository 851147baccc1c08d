#include "registry.hpp"

namespace quarnel::python {

// Will register the codec classes and functions (Arcfour, the CCITT fax decoders, the stream codecs).
void register_codec(pybind11::module_& /*m*/) {}

}  // namespace quarnel::python
