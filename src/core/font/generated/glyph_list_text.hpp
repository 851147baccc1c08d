// The Adobe Glyph List 2.0, verbatim, comment lines included. The text is generated into
// glyph_list_text.cpp by tools/gen_font_data.py.
#pragma once

#include <string_view>

namespace quarnel {

std::string_view adobe_glyph_list_text();

}  // namespace quarnel
