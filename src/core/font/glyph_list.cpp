/*
 * Turns a glyph name into UTF-8 text. name2unicode drops the suffix, splits the rest at
 * underscores and has decode_component append the text of each piece, from hexadecimal digits in
 * the name or else from the table that build_glyph_table parses out of the glyph list on first
 * use. One piece that cannot be decoded fails the whole name.
 */
#include "font/glyph_list.hpp"

#include <charconv>
#include <optional>

#include "font/generated/glyph_list_text.hpp"
#include "font/unicode_text.hpp"

namespace quarnel {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trim_ascii(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A hexadecimal unsigned 32-bit number with an optional leading "+"; nothing for anything else.
std::optional<std::uint32_t> parse_hex_u32(std::string_view s) {
  // std::from_chars accepts no plus sign, so it is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The whole string must be used up: "0041 0042" stops at the space and gives nothing, as does a
  // number too large for 32 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

GlyphTable build_glyph_table() {
  GlyphTable table;
  table.reserve(4500);
  std::string_view text = adobe_glyph_list_text();
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline leaves `text` empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t semi = line.find(';');
    if (semi == std::string_view::npos) continue;
    // Lines with several code points (sequences) do not parse as one number and are skipped.
    const auto cp = parse_hex_u32(trim_ascii(line.substr(semi + 1)));
    if (!cp || !is_unicode_scalar(*cp)) continue;
    // When a name occurs twice, the later line wins.
    table.insert_or_assign(line.substr(0, semi), static_cast<char32_t>(*cp));
  }
  return table;
}

// Only `s` is folded to lower case, so `lower_prefix` must already be lower case.
bool starts_with_ascii_ci(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// True for an empty string too, so callers check the length themselves.
bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// One "_"-separated component. The "uni" and "u" forms are ASCII by construction, so a
// component with other characters matches neither and goes to the table.
Result<void> decode_component(std::string_view comp, std::string& out) {
  // Groups of four digits follow the prefix, one code point each: "uni00410042" has 11 characters,
  // (11 - 3) % 4 is 0, and the groups at 3 and 7 give "AB". A name such as "union" fails the
  // length test and goes to the table.
  if (starts_with_ascii_ci(comp, "uni") && comp.size() >= 7 && (comp.size() - 3) % 4 == 0 &&
      all_hex(comp.substr(3))) {
    for (std::size_t i = 3; i < comp.size(); i += 4) {
      const std::uint32_t cp = *parse_hex_u32(comp.substr(i, 4));
      // Four digits cannot exceed FFFF, so surrogates are the only values to refuse.
      if (cp >= 0xD800 && cp <= 0xDFFF) return fail(PdfError::unknown_glyph(std::string(comp)));
      append_utf8(out, cp);
    }
    return {};
  }
  // Four to six digits form a single code point, so "u1F600" gives U+1F600. Six digits can pass
  // 10FFFF, hence the full scalar check below.
  if (starts_with_ascii_ci(comp, "u") && !starts_with_ascii_ci(comp, "uni") && comp.size() >= 5 &&
      comp.size() <= 7 && all_hex(comp.substr(1))) {
    const std::uint32_t cp = *parse_hex_u32(comp.substr(1));
    if (!is_unicode_scalar(cp)) return fail(PdfError::invalid_unicode(cp));
    append_utf8(out, cp);
    return {};
  }
  const GlyphTable& table = glyphname2unicode();
  const auto it = table.find(comp);
  if (it == table.end()) return fail(PdfError::unknown_glyph(std::string(comp)));
  append_utf8(out, it->second);
  return {};
}

}  // namespace

const GlyphTable& glyphname2unicode() {
  // Never destroyed: a stream's thread may still read it while the process ends.
  static const GlyphTable& table = *new GlyphTable(build_glyph_table());
  return table;
}

Result<std::string> name2unicode(std::string_view name) {
  // Everything from the first dot on is dropped: "A.alt" is read as "A", while ".notdef" leaves an
  // empty base and is refused.
  const std::string_view base = name.substr(0, name.find('.'));
  if (base.empty() || base == "notdef") return fail(PdfError::unknown_glyph(std::string(base)));
  std::string out;
  std::string_view rest = base;
  while (true) {
    const std::size_t us = rest.find('_');
    // For "f_f_i" the pieces "f", "f" and "i" are appended in turn, giving "ffi". Text already
    // appended is discarded with `out` when a later piece fails.
    QUARNEL_TRY_VOID(decode_component(rest.substr(0, us), out));
    if (us == std::string_view::npos) break;
    rest = rest.substr(us + 1);
  }
  return out;
}

}  // namespace quarnel
