// How error texts show a path, the system's bytes, which need not be UTF-8. quote_path
// (pdf_error.hpp) quotes a path as Python's repr() writes the `str` naming it; both show each byte
// outside a well-formed UTF-8 sequence as `\udcXX`, the character Python decodes it to
// (surrogateescape), so that the text stays UTF-8 and names the same file as the `str` that
// Python code holds.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The path unquoted, with only those bytes escaped.
std::string path_text(std::string_view path);

}  // namespace quarnel
