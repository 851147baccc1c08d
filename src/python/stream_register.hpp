// The registration steps of the stream area, called by register_stream in the module's order.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

void register_async_runtime_poc(pybind11::module_& m);     // stream_async.cpp
void register_async_page_functions(pybind11::module_& m);  // stream_async.cpp
void register_table_stream(pybind11::module_& m);          // stream_table.cpp

}  // namespace quarnel::python
