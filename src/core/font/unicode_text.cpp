/*
 * Decodes UTF-16BE into UTF-8 and trims Unicode white space from UTF-8 text. The two jobs are
 * independent and keep no state. Trimming removes one character at a time from each end and
 * returns a view into the caller's text, so that text must stay alive.
 */
#include "font/unicode_text.hpp"

#include <string_view>

namespace quarnel {

std::string utf16be_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  // An odd last byte is ignored.
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint32_t lo = (std::uint32_t{bytes[2 * i + 2]} << 8) | bytes[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D835 DC00 gives 0x10000 + 0xD400 + 0 = U+1D400. The extra step of i then passes over the
        // low half.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) continue;  // unpaired surrogate: dropped
    append_utf8(out, u);
  }
  return out;
}

namespace {

// Byte length of a white-space character (Unicode White_Space) at the start or the end of
// valid UTF-8 text; 0 when there is none.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  // char may be signed, so bytes are compared as unsigned.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80) {
    return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  // The last one, two and three bytes are tried in turn, and a space counts only if it fills the
  // whole suffix.
  if (leading_space(s.substr(s.size() - 1)) == 1) return 1;
  if (s.size() >= 2 && leading_space(s.substr(s.size() - 2)) == 2) return 2;
  if (s.size() >= 3 && leading_space(s.substr(s.size() - 3)) == 3) return 3;
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

}  // namespace quarnel
