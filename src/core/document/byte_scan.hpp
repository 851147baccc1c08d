// Small byte-level helpers shared by the cross-reference readers, the rebuild scan and the
// object reader. Cross-reference syntax knows only LF, CR and space as whitespace, unlike the
// object lexer, so these scanners keep their own notion of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/pdf_error.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

using ByteSpan = std::span<const std::uint8_t>;

// How many bytes a search over the whole file reads between two looks at its cancel token: a
// millisecond or so of scanning.
inline constexpr std::size_t kScanStep = std::size_t{1} << 20;

inline bool is_xref_whitespace(std::uint8_t b) { return b == '\n' || b == '\r' || b == ' '; }
inline bool is_ascii_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }
// The \s class of the header pattern "(\d+)\s+(\d+)\s+obj\b" (ASCII only).
inline bool is_scan_space(std::uint8_t b) {
  return b == ' ' || b == '\t' || b == '\n' || b == 0x0B || b == '\f' || b == '\r';
}
inline bool is_word_byte(std::uint8_t b) {
  return is_ascii_digit(b) || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
}

inline std::size_t skip_xref_whitespace(ByteSpan data, std::size_t pos) {
  while (pos < data.size() && is_xref_whitespace(data[pos])) ++pos;
  return pos;
}

inline bool starts_with_at(ByteSpan data, std::size_t pos, std::string_view word) {
  if (pos > data.size() || data.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (data[pos + i] != static_cast<std::uint8_t>(word[i])) return false;
  return true;
}

// First occurrence of `needle` at or after `from`.
std::optional<std::size_t> find_bytes(ByteSpan data, std::string_view needle, std::size_t from = 0);
// Last occurrence of `needle` that starts at or after `from`. With `cancel`, the search looks at
// the token every kScanStep bytes and gives up (nothing found) once it is set: the caller tells
// the two apart by the token.
std::optional<std::size_t> rfind_bytes(ByteSpan data, std::string_view needle, std::size_t from = 0,
                                       const CancelToken* cancel = nullptr);

// An optional "-" and one or more ASCII digits at the very start of `bytes`: the value and the
// bytes consumed. SyntaxError "expected number" / "invalid number".
Result<std::pair<std::int64_t, std::size_t>> read_number(ByteSpan bytes);

// Parses plain ASCII digits into a value no larger than `max`; nothing when they do not fit.
std::optional<std::uint64_t> parse_digits(ByteSpan digits, std::uint64_t max);

// Length of stream data ending at the first "endstream" (whitespace before it excluded).
std::optional<std::size_t> find_endstream(ByteSpan data);

// One match of the object-header pattern "(\d+)\s+(\d+)\s+obj\b".
struct ObjHeaderMatch {
  std::size_t start = 0;  // first digit of the object number
  ByteSpan objid_digits;
  ByteSpan genno_digits;
};

// Calls `visit(match)` for every object header in file order, never overlapping. A hand-written
// scanner: the whole-file rebuild runs it over files of any size. With `cancel`, it looks at the
// token every kScanStep bytes and stops once it is set (false; true when it read to the end).
template <typename Visit>
bool scan_object_headers(ByteSpan data, Visit&& visit, const CancelToken* cancel = nullptr);

// Text for error messages: the bytes as lossy UTF-8 in double quotes, with control characters,
// quotes and backslashes escaped.
std::string debug_quoted(ByteSpan bytes);

template <typename Visit>
bool scan_object_headers(ByteSpan data, Visit&& visit, const CancelToken* cancel) {
  constexpr std::string_view kKeyword = "obj";
  std::size_t from = 0;
  // A step at a time; a keyword that starts in the step is read whole, past its end.
  for (std::size_t step = 0; step < data.size(); step += kScanStep) {
    if (cancel_requested(cancel)) return false;
    const std::size_t step_end = data.size() - step > kScanStep ? step + kScanStep : data.size();
    const ByteSpan window = data.first(std::min(data.size(), step_end + kKeyword.size() - 1));
    while (auto hit = find_bytes(window, kKeyword, from)) {
      std::size_t kw = *hit;
      from = kw + 3;
      if (kw + 3 < data.size() && is_word_byte(data[kw + 3])) continue;  // the \b after "obj"
      // Walk back: whitespace, the generation digits, whitespace, the object-number digits.
      std::size_t p = kw;
      std::size_t ws_end = p;
      while (p > 0 && is_scan_space(data[p - 1])) --p;
      if (p == ws_end) continue;
      std::size_t gen_end = p;
      while (p > 0 && is_ascii_digit(data[p - 1])) --p;
      if (p == gen_end) continue;
      std::size_t gen_start = p;
      std::size_t ws2_end = p;
      while (p > 0 && is_scan_space(data[p - 1])) --p;
      if (p == ws2_end) continue;
      std::size_t id_end = p;
      while (p > 0 && is_ascii_digit(data[p - 1])) --p;
      if (p == id_end) continue;
      visit(ObjHeaderMatch{p, data.subspan(p, id_end - p),
                           data.subspan(gen_start, gen_end - gen_start)});
    }
    from = std::max(from, step_end);
  }
  return true;
}

}  // namespace quarnel
