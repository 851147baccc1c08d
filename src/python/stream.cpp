#include "registry.hpp"
#include "stream_register.hpp"

namespace quarnel::python {

// The asynchronous page stream and the blocking table stream.
void register_stream(pybind11::module_& m) {
  register_async_runtime_poc(m);
  register_async_page_functions(m);
  register_table_stream(m);
}

}  // namespace quarnel::python
