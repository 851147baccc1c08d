// Text functions shared by several subsystems: decoding of PDF text strings (ISO 32000-1,
// 7.9.2.2: UTF-16BE with a byte-order mark, else PDFDocEncoding, Annex D), escaping for XML
// and HTML output, and small formatters for numbers and labels. All text is UTF-8.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/pdf_error.hpp"

namespace quarnel {

// Whether two names are equal when ASCII letters are compared without case (the abbreviated
// names of inline images and filters are matched this way).
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The character of each byte 0x00..0xFF in PDFDocEncoding. Codes the standard leaves
// undefined: 0x00..0x17 map to the code point of the same number; 0x7F, 0x9F and 0xAD map to
// U+0000.
extern const std::array<char32_t, 256> PDFDocEncoding;

// The 256 characters of PDFDocEncoding in byte order, as UTF-8 (what decode_text gives for the
// bytes 0x00..0xFF).
std::string pdfdoc_encoding_text();

// The PDFDocEncoding byte of a character, or nothing when no byte decodes to it. U+0000 gives
// 0x00.
std::optional<std::uint8_t> pdfdoc_encode_char(char32_t c);
// Encodes UTF-8 text in PDFDocEncoding; nothing when the text is not valid UTF-8 or holds a
// character without a byte.
std::optional<std::string> pdfdoc_encode(std::string_view utf8);

// Appends the UTF-8 form of a code point; surrogates and values past U+10FFFF give U+FFFD.
void append_utf8(std::string& out, char32_t c);
// The one UTF-8 scanner: the length (1..4) of the well-formed sequence at `i`, or, negated, the
// length of its maximal ill-formed subpart (which stands for one replacement character).
int utf8_scan(std::string_view s, std::size_t i);
bool is_valid_utf8(std::string_view bytes);
// Ill-formed subparts become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A PDF text string as text: UTF-16BE after a leading FE FF (a final odd byte is ignored, an
// unpaired surrogate becomes U+FFFD), otherwise one PDFDocEncoding character per byte. Never
// fails.
std::string decode_text(std::string_view bytes);
inline std::string decode_text(std::span<const std::uint8_t> bytes) {
  return decode_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Escapes text for XML and HTML: & < > " ' become &amp; &lt; &gt; &quot; &#x27;.
// When nothing needs escaping the result views `text` itself and `storage` is left untouched;
// otherwise the escaped text is written to `storage` and the result views it. Either way the
// result is valid while both `text` and `storage` are.
std::string_view enc(std::string_view text, std::string& storage);
// Appends the escaped text to `out` (for writers that build output in one buffer).
void enc_append(std::string& out, std::string_view text);

// The box as "x0,y0,x1,y1", each number in fixed notation with three decimals ("-0.000" kept).
std::string bbox2str(double x0, double y0, double x1, double y1);
inline std::string bbox2str(const std::array<double, 4>& bbox) {
  return bbox2str(bbox[0], bbox[1], bbox[2], bbox[3]);
}

// The text without its U+0000 characters.
std::string make_compat_str(std::string_view text);

// The text cut to about `size` characters (code points, not bytes): up to size 6 its first
// `size` characters; beyond, a longer text keeps (size - 5) / 2 characters at each end around
// " ... ".
std::string shorten_str(std::string_view text, std::uint32_t size);

// Bijective base 26 in lower-case letters: 1 is "a", 27 "aa". Refuses 0 with
// InvalidArgument "value must be positive".
Result<std::string> format_int_alpha(std::uint32_t value);
// Lower-case Roman numeral for 1..3999. Refuses other values with InvalidArgument
// "value must be in range 1..4000".
Result<std::string> format_int_roman(std::uint32_t value);

}  // namespace quarnel
