// The page extraction functions (layouts as LTPage objects), added by the table registration
// after the text functions.
#pragma once

#include <pybind11/pybind11.h>

namespace quarnel::python {

void register_page_functions(pybind11::module_& m);     // extract_pages, extract_pages_from_path
void register_page_image_functions(pybind11::module_& m);  // extract_pages_with_images(_from_path)
void register_process_functions(pybind11::module_& m);  // process_page, process_pages

}  // namespace quarnel::python
