/*
 * Searches byte ranges, reads decimal numbers and quotes raw bytes for messages. The functions
 * share no state and work only on the span they are given. The searches return offsets from the
 * start of `data`, not from `from`, and give an empty optional when there is no match.
 */
#include "document/byte_scan.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace quarnel {

std::optional<std::size_t> find_bytes(ByteSpan data, std::string_view needle, std::size_t from) {
  // `from` is compared with the size first, as the unsigned subtraction after it would otherwise
  // wrap. An empty needle matches nothing.
  if (needle.empty() || from >= data.size() || data.size() - from < needle.size()) return std::nullopt;
  const void* hit = memmem(data.data() + from, data.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
}

std::optional<std::size_t> rfind_bytes(ByteSpan data, std::string_view needle, std::size_t from,
                                       const CancelToken* cancel) {
  if (needle.empty() || from >= data.size() || data.size() - from < needle.size()) return std::nullopt;
  std::string_view hay(reinterpret_cast<const char*>(data.data()), data.size());
  // Backwards a step at a time, from the last place the needle can start; each step's window
  // reaches past the step by the needle's length less one byte.
  std::size_t step_end = data.size() - needle.size() + 1;  // starts before it are searched
  while (step_end > from) {
    if (cancel_requested(cancel)) return std::nullopt;
    const std::size_t step = step_end - from > kScanStep ? step_end - kScanStep : from;
    // The extra needle length less one lets a match starting at step_end - 1 fit whole, while one
    // starting at step_end does not. With 10 bytes and a needle of 3, step_end is 8 and the window
    // covers all 10 bytes.
    std::size_t pos = hay.substr(step, step_end - step + needle.size() - 1).rfind(needle);
    if (pos != std::string_view::npos) return step + pos;
    step_end = step;
  }
  return std::nullopt;
}

// The count returned includes the minus sign: "-12 0" gives -12 and 3. Bytes after the digits are
// left to the caller.
Result<std::pair<std::int64_t, std::size_t>> read_number(ByteSpan bytes) {
  std::size_t i = 0;
  bool negative = false;
  if (i < bytes.size() && bytes[i] == '-') {
    negative = true;
    ++i;
  }
  std::size_t digits_start = i;
  // Accumulate as a negative number so that the minimum value is representable.
  std::int64_t value = 0;
  // Digits are still consumed after an overflow; the flag makes the wrapped value be discarded.
  bool overflow = false;
  while (i < bytes.size() && is_ascii_digit(bytes[i])) {
    int d = bytes[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, d, &value))
      overflow = true;
    ++i;
  }
  if (i == digits_start) return fail(PdfError::syntax_error("expected number"));
  if (overflow) return fail(PdfError::syntax_error("invalid number"));
  if (!negative) {
    // 9223372036854775808 without a sign accumulates to exactly the minimum, whose negation does
    // not fit.
    if (value == std::numeric_limits<std::int64_t>::min())
      return fail(PdfError::syntax_error("invalid number"));
    value = -value;
  }
  return std::pair{value, i};
}

std::optional<std::uint64_t> parse_digits(ByteSpan digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint8_t b : digits) {
    if (!is_ascii_digit(b)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, b - '0', &v)) return std::nullopt;
    // The value never shrinks as digits are added, so it can stop here. With max 255, "256" passes
    // at 25 and is refused at 256.
    if (v > max) return std::nullopt;
  }
  return v;
}

std::string debug_quoted(ByteSpan bytes) {
  std::string out = "\"";
  std::size_t i = 0;
  auto put_char = [&](std::uint32_t cp, std::string_view utf8) {
    switch (cp) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
          out += fmt::format("\\u{{{:x}}}", cp);
        else
          out += utf8;
    }
  };
  while (i < bytes.size()) {
    std::uint8_t b = bytes[i];
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool valid = len > 0 && i + len <= bytes.size();
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF. C0 80 decodes to 0 in two
    // bytes and is refused as overlong.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                  cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is skipped, so a good character right after a broken lead byte survives: C3
      // 41 gives U+FFFD and then "A".
      ++i;
      continue;
    }
    put_char(cp, std::string_view(reinterpret_cast<const char*>(bytes.data() + i), len));
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace quarnel
