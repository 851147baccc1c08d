// The "cmap" table of an embedded TrueType program (TrueType/OpenType format, all fields
// big-endian). Composite fonts whose character ids are glyph ids get their text from it when
// they carry no usable ToUnicode map.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>

#include "font/unicode_map.hpp"

namespace quarnel {

enum class TrueTypeFontError : std::uint8_t {
  CMapNotFound,  // no cmap table, or no usable non-empty subtable
  IoError,       // the data ended before a field that had to be read
};

struct TrueTypeTableRecord {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// The table directory of a TrueType program. Borrows the data.
class TrueTypeFont {
 public:
  using Tag = std::array<char, 4>;

  static std::expected<TrueTypeFont, TrueTypeFontError> create(std::span<const std::uint8_t> data);

  // Glyph id to text, from the subtables (0, any), (3, 1) and (3, 10) of formats 0, 2 and 4.
  std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map() const;

  const std::map<Tag, TrueTypeTableRecord>& tables() const { return tables_; }

 private:
  explicit TrueTypeFont(std::span<const std::uint8_t> data) : data_(data) {}
  std::span<const std::uint8_t> data_;
  std::map<Tag, TrueTypeTableRecord> tables_;
};

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(
    std::span<const std::uint8_t> data);

}  // namespace quarnel
