// Python values into the inputs of table extraction: the table settings dictionary, explicit
// ruling lines, page geometries and boxes. All run with the interpreter lock held and raise the
// Python exception of the first entry that fails.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_settings.hpp"
#include "table/table_types.hpp"

namespace quarnel::python {

TableSettings parse_table_settings(pybind11::handle table_settings);
void apply_text_settings_from_dict(TextSettings& text_settings, pybind11::handle dict);
TextDir parse_text_dir(std::string_view text);

std::vector<ExplicitLine> parse_explicit_lines(pybind11::handle value);
std::vector<PageGeometry> parse_page_geometries(pybind11::handle value);
// ValueError "{name} must be a 4-tuple/list of floats" unless a tuple, or a sequence other than
// a str, of exactly four numbers.
std::array<double, 4> parse_bbox(pybind11::handle value, const char* name);

}  // namespace quarnel::python
