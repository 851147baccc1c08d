/*
 * Writes a stack value out as text that names the type of each value, and looks up or sets entries
 * of a property dictionary by key. PDFStackValue::to_text hands one output string to append_text,
 * which appends to it while recursing through arrays, dictionaries and shared values, so nested
 * text is not built apart and then joined. The two dictionary functions scan from the front, and
 * the first entry with a key is the one they act on.
 */
#include "interp/stack_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quarnel {

namespace {

void append_real(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  double mag = std::fabs(v);
  char buf[64];
  // Zero is kept out of the exponent form, since it would pass the lower test: it prints as 0.0.
  // The bounds also keep the fixed form short enough for buf.
  if (mag != 0.0 && (mag >= 1e16 || mag < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Shortest digits, exponent without a plus sign or leading zeros: 1e16, 1.5e-5.
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    // Skips the sign, then the zeros, but leaves the last digit: "-05" gives k = 2 and the text
    // "5".
    std::size_t k = (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) ? 1 : 0;
    while (k + 1 < exp.size() && exp[k] == '0') ++k;
    out += mant;
    out += 'e';
    if (neg) out += '-';
    out += exp.substr(k);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // A whole number gets a fraction, so 3 reads 3.0.
  if (s.find('.') == std::string::npos) s += ".0";
  out += s;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Unsigned, so that bytes from 0x80 up don't compare as below 0x20; they are copied unchanged.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
      ++i;
      continue;
    }
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
}

void append_text(std::string& out, const PDFStackValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t>) {
          out += "Int(" + std::to_string(x) + ")";
        } else if constexpr (std::is_same_v<T, double>) {
          out += "Real(";
          append_real(out, x);
          out += ")";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "Bool(true)" : "Bool(false)";
        } else if constexpr (std::is_same_v<T, PDFStackValue::Name>) {
          out += "Name(";
          append_quoted(out, x.text);
          out += ")";
        } else if constexpr (std::is_same_v<T, PDFStackValue::String>) {
          out += "String([";
          for (std::size_t i = 0; i < x.bytes.size(); ++i) {
            if (i) out += ", ";
            // Bytes are listed as decimal numbers, so "Hi" gives String([72, 105]).
            out += std::to_string(static_cast<unsigned char>(x.bytes[i]));
          }
          out += "])";
        } else if constexpr (std::is_same_v<T, PDFStackValue::Array>) {
          out += "Array([";
          for (std::size_t i = 0; i < x.items.size(); ++i) {
            if (i) out += ", ";
            append_text(out, x.items[i]);
          }
          out += "])";
        } else if constexpr (std::is_same_v<T, PDFStackValue::Shared>) {
          // Sharing leaves no trace in the text: the value pointed to is written as if it stood
          // here.
          append_text(out, *x);
        } else {
          out += "Dict({";
          for (std::size_t i = 0; i < x.entries.size(); ++i) {
            if (i) out += ", ";
            append_quoted(out, x.entries[i].first);
            out += ": ";
            append_text(out, x.entries[i].second);
          }
          out += "})";
        }
      },
      v.value());
}

}  // namespace

std::string PDFStackValue::to_text() const {
  std::string out;
  append_text(out, *this);
  return out;
}

// The result points into `dict`, so a later set_property may change the value it points to. It is
// null when the key is absent.
const PDFStackValue* find_property(const PDFStackDict& dict, std::string_view key) {
  for (const auto& e : dict) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// Replacing keeps the entry's position, and a new key goes last. Later duplicates of the key are
// left untouched.
void set_property(PDFStackDict& dict, std::string key, PDFStackValue value) {
  for (auto& e : dict) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  dict.emplace_back(std::move(key), std::move(value));
}

}  // namespace quarnel
