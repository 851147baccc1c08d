// The Latin character set of the standard encodings (ISO 32000-1, Annex D.2): one row per glyph
// name with its code in StandardEncoding, MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding.
// The rows are generated into latin_charset_data.cpp by tools/gen_font_data.py.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel {

struct LatinCharsetRow {
  std::string_view name;
  // Codes in column order: Standard, MacRoman, WinAnsi, PDFDoc; -1 where the encoding lacks
  // the glyph.
  std::int16_t codes[4];

  std::optional<std::uint8_t> code(std::size_t column) const {
    if (column >= 4 || codes[column] < 0) return std::nullopt;
    return static_cast<std::uint8_t>(codes[column]);
  }
};

// Table order is the annex's (alphabetical by glyph name).
extern const std::array<LatinCharsetRow, 230> LATIN_CHARSET;

}  // namespace quarnel
