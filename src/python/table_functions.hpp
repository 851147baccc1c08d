// The module functions that find the tables of an opened document.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

// Adds extract_tables_from_document and _extract_tables_core.
void register_table_functions(pybind11::module_& m);

}  // namespace quarnel::python
