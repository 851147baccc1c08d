#include "parser/ps_lexer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel {

namespace {

// Integers past this magnitude are not all exact as doubles.
constexpr std::int64_t kMaxExactInt = std::int64_t{1} << 53;

// One table answers every byte-class question of the hot loops.
enum : std::uint8_t {
  kWhite = 1 << 0,       // PDF whitespace
  kDelim = 1 << 1,       // ends a name or keyword (whitespace included)
  kHex = 1 << 2,         // 0-9 a-f A-F
  kDigit = 1 << 3,       // 0-9
  kStrSpecial = 1 << 4,  // ( ) and backslash inside a literal string
  kNameSpecial = 1 << 5  // '#' or a byte >= 0x80: a name needing more than a plain copy
};

constexpr std::array<std::uint8_t, 256> build_classes() {
  std::array<std::uint8_t, 256> t{};
  for (std::uint8_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[b] |= kWhite | kDelim;
  for (char c : std::string_view("%()/<>[]{}")) t[static_cast<std::uint8_t>(c)] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kHex | kDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  t['('] |= kStrSpecial;
  t[')'] |= kStrSpecial;
  t['\\'] |= kStrSpecial;
  t['#'] |= kNameSpecial;
  for (int c = 0x80; c < 256; ++c) t[c] |= kNameSpecial;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = build_classes();

// 10^n formed by repeated multiplication, as the number rule defines it.
constexpr std::size_t kPow10Count = 23;
constexpr std::array<double, kPow10Count> build_pow10() {
  std::array<double, kPow10Count> t{};
  double p = 1.0;
  for (std::size_t i = 0; i < kPow10Count; ++i, p *= 10.0) t[i] = p;
  return t;
}
constexpr std::array<double, kPow10Count> kPow10 = build_pow10();

inline double pow10_by_multiplication(std::size_t n) {
  if (n < kPow10Count) return kPow10[n];
  double p = kPow10[kPow10Count - 1];
  for (std::size_t i = kPow10Count - 1; i < n && !std::isinf(p); ++i) p *= 10.0;
  return p;
}

inline bool has(std::uint8_t b, std::uint8_t cls) {
  return (kClass[b] & cls) != 0;
}

inline std::uint8_t hex_value(std::uint8_t c) {
  if (c <= '9') return static_cast<std::uint8_t>(c - '0');
  return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
}

inline std::string_view as_view(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// True when all sixteen bytes are hexadecimal digits.
inline bool block_is_hex(const std::uint8_t* p) {
  std::uint8_t all = kHex;
  for (int i = 0; i < 16; ++i) all &= kClass[p[i]];
  return all != 0;
}

inline bool is_digit(std::uint8_t c) {
  return static_cast<std::uint8_t>(c - '0') < 10;
}

inline std::size_t scan_digits(const std::uint8_t* d, std::size_t n, std::size_t p) {
  while (p < n && is_digit(d[p])) ++p;
  return p;
}

// The value of `count` decimal digits as a signed 64-bit integer; false when it does not fit.
inline bool accumulate_digits(const std::uint8_t* digits, std::size_t count, std::int64_t& out) {
  // Eighteen digits always fit, so the common case needs no overflow checks.
  constexpr std::size_t kSafeDigits = 18;
  std::uint64_t acc = 0;
  if (count <= kSafeDigits) {
    for (std::size_t i = 0; i < count; ++i) acc = acc * 10 + (digits[i] - '0');
    out = static_cast<std::int64_t>(acc);
    return true;
  }
  std::int64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, digits[i] - '0', &v)) {
      return false;
    }
  }
  out = v;
  return true;
}

// A number read from its first byte `start` (as lex_next tells one) the way the number rule
// reads it: where it ends, whether it is real, and its value when the fast accumulation holds it.
struct ScannedNumber {
  std::size_t end = 0;
  bool real = false;
  bool valid = true;  // false: a sign or point without digits
  bool fits = true;   // false: the value needs decimal conversion of the text
  std::int64_t int_value = 0;
  double real_value = 0.0;
};

// Inlined into each reader: as a call, returning the struct through memory cost a quarter more
// per number than the reader that scanned in place.
[[gnu::always_inline]] inline ScannedNumber scan_number(const std::uint8_t* d, std::size_t n,
                                                        std::size_t start) {
  ScannedNumber s;
  std::size_t p = start;
  bool neg = false;
  if (d[p] == '+' || d[p] == '-') neg = d[p++] == '-';

  std::int64_t ipart = 0;
  const std::size_t int_start = p;
  p = scan_digits(d, n, p);
  const std::size_t int_digits = p - int_start;
  bool overflow = !accumulate_digits(d + int_start, int_digits, ipart);
  if (p >= n || d[p] != '.') {
    s.end = p;
    s.fits = !overflow;
    if (s.fits) s.int_value = neg ? -ipart : ipart;
    return s;
  }

  ++p;  // the point
  s.real = true;
  std::int64_t frac = 0;
  const std::size_t frac_start = p;
  p = scan_digits(d, n, p);
  const std::size_t frac_digits = p - frac_start;
  overflow = !accumulate_digits(d + frac_start, frac_digits, frac) || overflow;
  s.end = p;
  if (int_digits == 0 && frac_digits == 0) {
    s.valid = false;
    return s;
  }
  s.fits = !overflow;
  if (s.fits) {
    const double v = static_cast<double>(ipart) +
                     static_cast<double>(frac) / pow10_by_multiplication(frac_digits);
    s.real_value = neg ? -v : v;
  }
  return s;
}

// Where the next token begins: whitespace and comments (each with its line end) passed over.
inline std::size_t skip_space_and_comments(const std::uint8_t* d, std::size_t n, std::size_t p) {
  for (;;) {
    while (p < n && has(d[p], kWhite)) ++p;
    if (p >= n || d[p] != '%') return p;
    ++p;
    while (p < n && d[p] != '\n' && d[p] != '\r') ++p;
    if (p < n) ++p;
  }
}

// Whether the token at `p` (< n) is a number, as lex_next tells.
inline bool starts_number(const std::uint8_t* d, std::size_t n, std::size_t p) {
  const std::uint8_t c = d[p];
  if (has(c, kDigit)) return true;
  if (p + 1 >= n) return false;
  const std::uint8_t next = d[p + 1];
  if (c == '+' || c == '-') return has(next, kDigit) || next == '.';
  return c == '.' && has(next, kDigit);
}

// Decimal conversion of a number's text, for values the fast accumulation cannot hold.
Result<std::optional<PositionedToken>> number_from_text(std::string_view text, bool is_real,
                                                        std::size_t start) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (!is_real) {
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) {
      return fail(PdfError::token_error(start, "invalid int: " + std::string(text)));
    }
    return std::optional<PositionedToken>(PositionedToken{start, PSToken::make_int(v)});
  }
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::fixed);
  if (ptr != last) return fail(PdfError::token_error(start, "invalid real: " + std::string(text)));
  if (ec == std::errc::result_out_of_range) {
    // Without an exponent only hundreds of digits get here. Round the way any correctly
    // rounding conversion does: too large becomes infinity, too small becomes zero.
    bool neg = digits.front() == '-';
    bool large = false;
    for (char c : digits) {
      if (c == '.') break;
      if (c >= '1' && c <= '9') large = true;
    }
    v = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (neg) v = -v;
  } else if (ec != std::errc()) {
    return fail(PdfError::token_error(start, "invalid real: " + std::string(text)));
  }
  return std::optional<PositionedToken>(PositionedToken{start, PSToken::make_real(v)});
}

}  // namespace

bool is_pdf_whitespace(std::uint8_t b) {
  return has(b, kWhite);
}
bool is_pdf_delimiter(std::uint8_t b) {
  return has(b, kDelim);
}

void append_name_from_bytes(std::string& out, std::string_view bytes) {
  for (char ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
}

std::string name_from_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_name_from_bytes(out, bytes);
  return out;
}

Result<HexStringResult> decode_hex_string(std::span<const std::uint8_t> data, std::size_t start) {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  HexStringResult out;
  if (start >= n) return fail(PdfError::unexpected_eof());
  std::size_t p = start + 1;
  bool have_high = false;
  std::uint8_t high = 0;
  // Blocks of sixteen digits are decoded without per-byte branching. A failed block is not
  // retried until whitespace is met, so short strings do not pay for the attempt per byte.
  bool try_block = true;
  for (;;) {
    if (try_block && !have_high) {
      while (p + 16 <= n && block_is_hex(d + p)) {
        for (int i = 0; i < 16; i += 2) {
          out.bytes.push_back(
              static_cast<char>((hex_value(d[p + i]) << 4) | hex_value(d[p + i + 1])));
        }
        p += 16;
      }
      try_block = false;
    }
    if (p >= n) return fail(PdfError::unexpected_eof());
    std::uint8_t c = d[p];
    if (has(c, kHex)) {
      if (have_high) {
        out.bytes.push_back(static_cast<char>((high << 4) | hex_value(c)));
      } else {
        high = hex_value(c);
      }
      have_high = !have_high;
      ++p;
    } else if (has(c, kWhite)) {
      ++p;
      try_block = true;
    } else {
      if (c == '>') ++p;  // any other byte ends the string and is lexed afresh
      break;
    }
  }
  if (have_high) out.bytes.push_back(static_cast<char>(high << 4));
  out.next_pos = p;
  return out;
}

// ---- PSBaseParser ----

PSBaseParser PSBaseParser::from_bytes(std::span<const std::uint8_t> bytes) {
  return new_shared(PdfBytes::copy_of(bytes));
}

PSBaseParser PSBaseParser::from_bytes(std::string_view bytes) {
  return new_shared(PdfBytes::copy_of(bytes));
}

PSBaseParser PSBaseParser::new_shared(PdfBytes buffer) {
  auto view = buffer.span();
  return PSBaseParser(std::move(buffer), view);
}

PSBaseParser PSBaseParser::borrowed(std::span<const std::uint8_t> bytes) {
  return PSBaseParser(PdfBytes(), bytes);
}

std::span<const std::uint8_t> PSBaseParser::remaining() const {
  if (pos_ >= view_.size()) return {};
  return view_.subspan(pos_);
}

namespace {

using TokenResult = Result<std::optional<PositionedToken>>;

// Converts to the token when the result's storage asks for it, so the token is built right in
// the result instead of being moved there.
template <typename Make>
struct Deferred {
  Make& make;
  operator PSToken() && { return make(); }
};

// The finished result for a token at `pos`; `make` returns the PSToken.
template <typename Make>
inline TokenResult token_at(std::size_t pos, Make&& make) {
  return TokenResult(std::in_place, std::in_place, pos, Deferred<Make>{make});
}

}  // namespace

Result<std::optional<PositionedToken>> PSBaseParser::next_token() {
  const std::size_t pos = pos_;
  const std::size_t token_pos = token_pos_;
  try {
    return lex_next();
  } catch (...) {
    pos_ = pos;
    token_pos_ = token_pos;
    throw;
  }
}

PSBaseParser::TokenResult PSBaseParser::lex_next() {
  const std::uint8_t* d = view_.data();
  const std::size_t n = view_.size();
  // A comment runs to its line end, which goes with it.
  std::size_t p = skip_space_and_comments(d, n, pos_);
  if (p >= n) {
    if (p > pos_) pos_ = p;
    return std::nullopt;
  }
  pos_ = p;
  token_pos_ = p;

  const std::uint8_t c = d[p];
  const bool has_next = p + 1 < n;
  const std::uint8_t next = has_next ? d[p + 1] : 0;
  switch (c) {
    case '(':
      return lex_literal_string();
    case '/':
      return lex_name();
    case '<':
      if (next == '<' && has_next) {
        pos_ = p + 2;
        return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::DictStart)); });
      }
      return lex_hex_string();
    case '>':
      if (next == '>' && has_next) {
        pos_ = p + 2;
        return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::DictEnd)); });
      }
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword::unknown(">")); });
    case '[':
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::ArrayStart)); });
    case ']':
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::ArrayEnd)); });
    case '{':
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::BraceOpen)); });
    case '}':
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword(KeywordTag::BraceClose)); });
    case ')':
      pos_ = p + 1;
      return token_at(p, [&] { return PSToken::make_keyword(Keyword::unknown(")")); });
    case '+':
    case '-':
      if (has_next && (has(next, kDigit) || next == '.')) return lex_number();
      return lex_keyword();
    case '.':
      if (has_next && has(next, kDigit)) return lex_number();
      return lex_keyword();
    default:
      if (has(c, kDigit)) return lex_number();
      return lex_keyword();
  }
}

Result<std::optional<PositionedToken>> PSBaseParser::lex_hex_string() {
  auto hex = decode_hex_string(view_, pos_);
  if (!hex) return fail(std::move(hex).error());  // the position stays at the "<"
  std::size_t start = pos_;
  pos_ = hex->next_pos;
  return token_at(start, [&] { return PSToken::make_string(std::move(hex->bytes)); });
}

Result<std::optional<PositionedToken>> PSBaseParser::lex_literal_string() {
  const std::size_t start = pos_;
  const std::uint8_t* d = view_.data();
  const std::size_t n = view_.size();
  std::size_t p = pos_ + 1;
  // Most strings hold no escape and no parenthesis: one scan and one copy.
  std::size_t q = p;
  while (q < n && !has(d[q], kStrSpecial)) ++q;
  if (q < n && d[q] == ')') {
    pos_ = q + 1;
    return token_at(start, [&] { return PSToken::make_string_copy(as_view(d + p, q - p)); });
  }
  std::string out(as_view(d + p, q - p));
  p = q;
  std::size_t depth = 1;
  while (p < n) {
    std::uint8_t c = d[p++];
    if (c == '(') {
      ++depth;
      out.push_back('(');
    } else if (c == ')') {
      if (--depth == 0) {
        pos_ = p;
        return token_at(start, [&] { return PSToken::make_string(std::move(out)); });
      }
      out.push_back(')');
    } else if (c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      if (p >= n) break;
      std::uint8_t e = d[p++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '\n':
          break;  // line continuation
        case '\r':
          if (p < n && d[p] == '\n') ++p;
          break;
        default:
          if (e >= '0' && e <= '7') {
            // Up to three octal digits, kept modulo 256 as 8-bit arithmetic does.
            auto v = static_cast<std::uint8_t>(e - '0');
            for (int k = 1; k < 3 && p < n && d[p] >= '0' && d[p] <= '7'; ++k, ++p) {
              v = static_cast<std::uint8_t>(v * 8 + (d[p] - '0'));
            }
            out.push_back(static_cast<char>(v));
          } else {
            out.push_back(static_cast<char>(e));  // "(", ")", "\" and any other byte
          }
      }
    }
    // Copy the plain run up to the next special byte in one go.
    q = p;
    while (q < n && !has(d[q], kStrSpecial)) ++q;
    out.append(as_view(d + p, q - p));
    p = q;
  }
  pos_ = n;
  return fail(PdfError::unexpected_eof());
}

Result<std::optional<PositionedToken>> PSBaseParser::lex_name() {
  const std::uint8_t* d = view_.data();
  const std::size_t n = view_.size();
  const std::size_t token = pos_;
  const std::size_t start = pos_ + 1;
  std::size_t q = start;
  std::uint8_t seen = 0;
  while (q < n && !has(d[q], kDelim)) seen |= kClass[d[q++]];
  pos_ = q;
  if (!(seen & kNameSpecial)) {
    return token_at(token,
                    [&] { return PSToken::make_literal_copy(as_view(d + start, q - start)); });
  }

  std::string raw;
  raw.reserve(q - start);
  for (std::size_t p = start; p < q; ++p) {
    if (d[p] != '#') {
      raw.push_back(static_cast<char>(d[p]));
    } else if (p + 2 < q && has(d[p + 1], kHex) && has(d[p + 2], kHex)) {
      raw.push_back(static_cast<char>((hex_value(d[p + 1]) << 4) | hex_value(d[p + 2])));
      p += 2;
    }
    // A '#' without two hex digits is dropped; what follows it is read normally.
  }
  return token_at(token, [&] { return PSToken::make_literal(name_from_bytes(raw)); });
}

Result<std::optional<PositionedToken>> PSBaseParser::lex_number() {
  const std::uint8_t* d = view_.data();
  const std::size_t start = pos_;
  const ScannedNumber s = scan_number(d, view_.size(), start);
  if (!s.valid) {
    // The position stays at the number, so asking again gives the same error.
    return fail(PdfError::token_error(start, "invalid number"));
  }
  pos_ = s.end;
  if (!s.fits) return number_from_text(as_view(d + start, s.end - start), s.real, start);
  if (s.real) return token_at(start, [&] { return PSToken::make_real(s.real_value); });
  return token_at(start, [&] { return PSToken::make_int(s.int_value); });
}

namespace {

// Reads up to `limit` numbers from `p` on, as next_token reads them, giving each to
// take(value, is_int); returns where it stopped: the first token that is no such number, the end
// of input, or the end of the last number when `limit` was reached.
template <typename Take>
std::size_t scan_numbers(const std::uint8_t* d, std::size_t n, std::size_t p, std::size_t limit,
                         Take&& take) {
  for (std::size_t count = 0; count < limit; ++count) {
    p = skip_space_and_comments(d, n, p);
    if (p >= n) break;
    if (is_digit(d[p])) {
      // The common number, digits alone, read in one pass: fifteen digits are exact as a double.
      std::uint64_t v = d[p] - '0';
      std::size_t q = p + 1;
      const std::size_t stop = std::min(n, p + 15);
      while (q < stop && is_digit(d[q])) v = v * 10 + (d[q++] - '0');
      if (q >= n || (!is_digit(d[q]) && d[q] != '.')) {
        take(static_cast<double>(v), true);
        p = q;
        continue;
      }
    } else if (!starts_number(d, n, p)) {
      break;
    }
    const ScannedNumber s = scan_number(d, n, p);
    if (!s.valid || !s.fits) break;
    if (s.real) {
      take(s.real_value, false);
    } else {
      if (s.int_value > kMaxExactInt || s.int_value < -kMaxExactInt) break;
      take(static_cast<double>(s.int_value), true);
    }
    p = s.end;
  }
  return p;
}

}  // namespace

std::size_t PSBaseParser::count_numbers(std::size_t& stop) const {
  std::size_t count = 0;
  stop = scan_numbers(view_.data(), view_.size(), pos_, SIZE_MAX,
                      [&count](double, bool) { ++count; });
  return count;
}

void PSBaseParser::read_numbers(std::span<double> values, std::span<std::uint64_t> ints) {
  std::size_t i = 0;
  pos_ = scan_numbers(view_.data(), view_.size(), pos_, values.size(), [&](double v, bool is_int) {
    values[i] = v;
    ints[i / 64] |= std::uint64_t{is_int} << (i % 64);
    ++i;
  });
  token_pos_ = pos_;
}

Result<std::optional<PositionedToken>> PSBaseParser::lex_keyword() {
  const std::uint8_t* d = view_.data();
  const std::size_t n = view_.size();
  const std::size_t start = pos_;
  std::size_t q = start;
  while (q < n && !has(d[q], kDelim)) ++q;
  pos_ = q;
  std::string_view word = as_view(d + start, q - start);
  KeywordTag tag = keyword_tag_from_bytes(word);
  if (tag == KeywordTag::True) return token_at(start, [&] { return PSToken::make_bool(true); });
  if (tag == KeywordTag::False) return token_at(start, [&] { return PSToken::make_bool(false); });
  if (tag != KeywordTag::Unknown)
    return token_at(start, [&] { return PSToken::make_keyword(Keyword(tag)); });
  return token_at(start,
                  [&] { return PSToken::make_keyword(Keyword::unknown(std::string(word))); });
}

}  // namespace quarnel
