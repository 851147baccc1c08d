// Small text helpers shared by the font code: Unicode scalar checks, UTF-8 output and the
// UTF-16BE decoding that ToUnicode destinations use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/text.hpp"  // append_utf8, is_valid_utf8, utf8_lossy

namespace quarnel {

// A code point that may stand in text: at most U+10FFFF and not a surrogate.
constexpr bool is_unicode_scalar(std::uint32_t cp) {
  return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The UTF-8 text of one scalar value (the caller checks `is_unicode_scalar`).
inline std::string utf8_of(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// UTF-16BE to UTF-8: surrogate pairs combine, a lone surrogate unit is dropped and an odd
// trailing byte ignored; no replacement character is ever produced.
std::string utf16be_to_utf8(std::span<const std::uint8_t> bytes);

// The text without leading and trailing white space (the Unicode White_Space characters);
// `s` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace quarnel
