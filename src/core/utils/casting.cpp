/*
 * Reads numbers out of PDF objects, with safe_float as the gate that the colour, rectangle and
 * matrix casts go through. Integers and reals are taken directly, while strings go through
 * parse_strict_float and so through the grammar check in parse_float_literal. The composite casts
 * are all-or-nothing: one unusable component empties the whole result. Only safe_int stands apart,
 * as it neither converts reals nor parses strings.
 */
#include "utils/casting.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel {

namespace {

// Plain comparisons keep the locale out and, unlike std::isdigit, accept a negative char without
// undefined behaviour.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Only text is folded, and only its ASCII letters, so lower_word must already be lower case.
bool equals_ignore_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Decimal exponent of the leading non-zero digit of a validated number text ("0.012e5" gives
// 3). Tells an overflow from an underflow when the conversion reports the value out of range.
std::int64_t leading_exponent(std::string_view digits_and_exp) {
  std::int64_t position = 0;  // exponent of the digit being read, before the written exponent
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < digits_and_exp.size() && is_digit(digits_and_exp[i])) {
    ++int_digits;
    ++i;
  }
  std::optional<std::int64_t> lead;
  for (std::size_t k = 0; k < int_digits; ++k) {
    if (digits_and_exp[k] != '0') {
      // The digit's distance from the end of the integer part is its power of ten: in "0250" the 2
      // is at k = 1 of 4 digits, which gives 2.
      lead = static_cast<std::int64_t>(int_digits - k) - 1;
      break;
    }
  }
  if (i < digits_and_exp.size() && digits_and_exp[i] == '.') {
    ++i;
    position = -1;
    while (i < digits_and_exp.size() && is_digit(digits_and_exp[i])) {
      // Zeros after the point lower position without setting lead, so "0.012" yields -2. A lead
      // found in the integer part is kept.
      if (!lead && digits_and_exp[i] != '0') lead = position;
      --position;
      ++i;
    }
  }
  std::int64_t exp = 0;
  if (i < digits_and_exp.size()) {  // 'e' or 'E'
    ++i;
    bool negative = false;
    // Reading without a bounds check relies on the caller having validated the text, which
    // guarantees at least one digit after the 'e' and its sign.
    if (digits_and_exp[i] == '+' || digits_and_exp[i] == '-') negative = digits_and_exp[i++] == '-';
    // Saturate: only the sign of the sum matters, and the digit count is bounded by the text.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    for (; i < digits_and_exp.size(); ++i) {
      // Growth stops once exp reaches the cap, so its largest value stays near ten times 2^40 and
      // cannot overflow 64 bits, however many digits the exponent has.
      if (exp < kCap) exp = exp * 10 + (digits_and_exp[i] - '0');
    }
    if (negative) exp = -exp;
  }
  return lead.value_or(0) + exp;
}

}  // namespace

std::optional<double> parse_float_literal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // One sign at most is consumed here. In "+-1" the body starts with '-', has no leading digits
  // and is refused below.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view body = text.substr(i);
  const double sign = negative ? -1.0 : 1.0;

  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_case(body, "nan")) {
    // copysign sets the sign bit explicitly, as multiplying a NaN by -1 is not a dependable way to
    // do it.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  // Validate the whole grammar first: std::from_chars would also take "nan(...)", hexadecimal
  // after "0x" in some modes, and stop early without complaint.
  std::size_t j = 0;
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and an
  // empty text fail.
  std::size_t digits = 0;
  while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  if (j < body.size() && body[j] == '.') {
    ++j;
    while (j < body.size() && is_digit(body[j])) ++j, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < body.size() && is_digit(body[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text, for instance "12pt", "1.2.3" or a trailing space.
  if (j != body.size()) return std::nullopt;

  // from_chars takes a leading '-' but not a '+'.
  std::string_view number = negative ? text : body;
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                   std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value untouched, so
  // the size has to come from the text. "1e400" has the leading exponent 400 and becomes infinity,
  // "1e-400" has -400 and becomes zero. The sign is applied here because body no longer contains
  // it.
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(body) > 0) return sign * std::numeric_limits<double>::infinity();
    return sign * 0.0;
  }
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_strict_float(std::string_view text) {
  auto value = parse_float_literal(text);
  // This catches the written word as well as an overflow. An underflow still passes as a zero.
  if (value && std::isinf(*value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> safe_int(const PDFObject& obj) {
  if (const auto* v = obj.if_int()) return *v;
  return std::nullopt;
}

std::optional<double> safe_float(const PDFObject& obj) {
  // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
  if (const auto* v = obj.if_int()) return static_cast<double>(*v);
  // A real is returned as it is; the refusal of infinities applies to strings only.
  if (const auto* v = obj.if_real()) return *v;
  // A string's bytes must be UTF-8 text; the accepted grammar is ASCII, so any other byte
  // already fails it.
  if (const auto* s = obj.if_string()) return parse_strict_float(*s);
  return std::nullopt;
}

std::optional<FloatTriple> safe_float_triple(const PDFObject& a, const PDFObject& b,
                                             const PDFObject& c) {
  auto x = safe_float(a);
  auto y = safe_float(b);
  auto z = safe_float(c);
  // There is no default for a bad component, so callers never see a partly filled triple.
  if (!x || !y || !z) return std::nullopt;
  return FloatTriple{*x, *y, *z};
}

std::optional<FloatTriple> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) {
  return safe_float_triple(r, g, b);
}

std::optional<FloatQuadruple> safe_float_quadruple(const PDFObject& a, const PDFObject& b,
                                                   const PDFObject& c, const PDFObject& d) {
  auto w = safe_float(a);
  auto x = safe_float(b);
  auto y = safe_float(c);
  auto z = safe_float(d);
  if (!w || !x || !y || !z) return std::nullopt;
  return FloatQuadruple{*w, *x, *y, *z};
}

std::optional<FloatQuadruple> safe_rect(const PDFObject& x0, const PDFObject& y0,
                                        const PDFObject& x1, const PDFObject& y1) {
  // The corners keep the order given: nothing swaps them when x0 is greater than x1.
  return safe_float_quadruple(x0, y0, x1, y1);
}

std::optional<FloatQuadruple> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                        const PDFObject& k) {
  return safe_float_quadruple(c, m, y, k);
}

std::optional<FloatQuadruple> safe_rect_list(const PDFObject& obj) {
  const PDFArray* items = obj.if_array();
  // The null test must come first, since if_array gives null for an object of another kind. The
  // size test then covers the four index reads below.
  if (!items || items->size() < 4) return std::nullopt;
  return safe_float_quadruple((*items)[0], (*items)[1], (*items)[2], (*items)[3]);
}

std::optional<FloatMatrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c,
                                       const PDFObject& d, const PDFObject& e, const PDFObject& f) {
  // Pointers are used because an array cannot hold references, and they avoid copying the objects.
  const PDFObject* parts[] = {&a, &b, &c, &d, &e, &f};
  FloatMatrix m{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = safe_float(*parts[i]);
    // The first unusable entry ends the loop, and the entries already stored in m are discarded
    // with it.
    if (!v) return std::nullopt;
    m[i] = *v;
  }
  return m;
}

}  // namespace quarnel
