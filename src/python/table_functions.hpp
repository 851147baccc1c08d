// The module functions that find the tables of an opened document.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "table/tables.hpp"

namespace quarnel::python {

// Adds extract_tables_from_document and _extract_tables_core.
void register_table_functions(pybind11::module_& m);

// Adds _extract_tables_from_page_objects (table_objects.cpp).
void register_table_objects(pybind11::module_& m);

// Tables as lists of rows of cells, a cell a str or None.
pybind11::list tables_to_py(const std::vector<TableTexts>& tables);

}  // namespace quarnel::python
