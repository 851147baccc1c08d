#include "utils/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace quarnel {

namespace {

bool append_special(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Shortest digits and decimal exponent: v = 0.d1d2d3... x 10^exp10 is avoided; we return the
// digit string and the exponent of the first digit (scientific form d.ddd x 10^e).
struct Digits {
  bool negative;
  std::string digits;  // no leading zeros (except the single "0" for zero)
  int exp;             // exponent of the first digit
};

Digits shortest_digits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d{false, {}, 0};
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  std::size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exp);
  return d;
}

// Positional layout of the digits, with at least one fractional digit when `force_fraction`.
void append_positional(std::string& out, const Digits& d, bool force_fraction) {
  if (d.negative) out.push_back('-');
  int n = static_cast<int>(d.digits.size());
  int int_len = d.exp + 1;  // digits before the point
  if (int_len <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-int_len), '0');
    out += d.digits;
    return;
  }
  if (int_len >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(int_len - n), '0');
    if (force_fraction) out += ".0";
    return;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(int_len));
  out.push_back('.');
  out.append(d.digits, static_cast<std::size_t>(int_len), std::string::npos);
}

}  // namespace

void append_float_tuple_form(std::string& out, double v) {
  if (append_special(out, v)) return;
  double a = std::fabs(v);
  Digits d = shortest_digits(v);
  if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back('.');
      out.append(d.digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(d.exp);
    return;
  }
  if (a == 0.0) {
    out += d.negative ? "-0.0" : "0.0";
    return;
  }
  append_positional(out, d, true);
}

std::string format_float_tuple_form(double v) {
  std::string out;
  append_float_tuple_form(out, v);
  return out;
}

std::string format_float_plain_form(double v) {
  std::string out;
  if (append_special(out, v)) return out;
  if (v == 0.0) return std::signbit(v) ? "-0" : "0";
  append_positional(out, shortest_digits(v), false);
  return out;
}

void append_float_fixed3(std::string& out, double v) {
  if (append_special(out, v)) return;
  // to_chars with a precision gives what printf's "%.3f" gives (exact value, ties to even),
  // several times faster: the XML writer formats four of these per character.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 3);
  if (res.ec == std::errc()) out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string format_float_fixed3(double v) {
  std::string out;
  append_float_fixed3(out, v);
  return out;
}

std::int32_t to_pixel_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace quarnel
