/*
 * Converts between PDF text strings, UTF-8 and the forms the output needs: escaped markup,
 * shortened labels, box coordinates, and letter or Roman numbering. The PDFDocEncoding table is
 * built at compile time and serves both directions: decoding indexes it by byte, encoding searches
 * it by character. Code points become UTF-8 through append_utf8, while two separate readers go the
 * other way: next_utf8 yields code points for encoding, and utf8_scan only measures sequences for
 * validation and lossy repair. Nothing here keeps state between calls, so the functions can be
 * called in any order.
 */
#include "utils/text.hpp"

#include <algorithm>

#include "utils/number_format.hpp"

namespace quarnel {

namespace {

// Starts from the identity mapping and then overwrites the exceptions, so the identity loop has to
// come first. Bytes not overwritten keep the code point of their own number, which
// pdfdoc_encode_char uses as its shortcut.
constexpr std::array<char32_t, 256> make_pdfdoc_table() {
  std::array<char32_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) t[i] = static_cast<char32_t>(i);
  // Accents at 0x18..0x1F: breve, caron, circumflex, dotaccent, hungarumlaut, ogonek, ring,
  // tilde.
  constexpr char32_t accents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  for (std::size_t i = 0; i < 8; ++i) t[0x18 + i] = accents[i];
  // 0x80..0x9E: bullet, dagger, daggerdbl, ellipsis, emdash, endash, florin, fraction,
  // guilsinglleft, guilsinglright, minus, perthousand, quotedblbase, quotedblleft,
  // quotedblright, quoteleft, quoteright, quotesinglbase, trademark, fi, fl, Lslash, OE, Scaron,
  // Ydieresis, Zcaron, dotlessi, lslash, oe, scaron, zcaron.
  constexpr char32_t high[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                 0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
  for (std::size_t i = 0; i < 31; ++i) t[0x80 + i] = high[i];
  t[0xA0] = 0x20AC;  // Euro
  // Undefined in the standard; decoded as NUL rather than as the Latin-1 control or soft hyphen.
  t[0x7F] = 0;
  t[0x9F] = 0;
  t[0xAD] = 0;
  return t;
}

// UTF-8 byte length of a sequence starting with `lead`, or 0 for a byte that cannot start one.
std::size_t utf8_sequence_length(unsigned char lead) {
  // C0 and C1 are refused because they could only start overlong two-byte forms, and F5 upwards
  // because they would pass U+10FFFF. Continuation bytes 80..BF also give 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one UTF-8 character at `i`, advancing it; nothing for an invalid sequence.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). On failure i stays where it was, since it is advanced only once the whole
  // sequence has been accepted.
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = utf8_sequence_length(lead);
  if (n == 0 || s.size() - i < n) return std::nullopt;
  if (n == 1) {
    ++i;
    return lead;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  i += n;
  return c;
}

bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset of the character with index `count` (or the size when there are fewer).
std::size_t offset_of_char(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only bytes that start a character are counted, so the returned offset never splits one. In
    // "é" followed by "a", index 1 is at byte 2.
    if (is_utf8_continuation(s[i])) continue;
    if (seen == count) return i;
    ++seen;
  }
  return s.size();
}

std::size_t count_chars(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_utf8_continuation(c); }));
}

constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> t{};
  t['&'] = t['<'] = t['>'] = t['"'] = t['\''] = true;
  return t;
}
constexpr std::array<bool, 256> kNeedsEscape = make_escape_table();

std::size_t first_to_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kNeedsEscape[static_cast<unsigned char>(text[i])]) return i;
  }
  return text.size();
}

}  // namespace

// The extern declaration in the header gives this constexpr array external linkage; being a
// compile-time constant, it can be read during the static initialisation of other files.
constexpr std::array<char32_t, 256> PDFDocEncoding = make_pdfdoc_table();

std::string pdfdoc_encoding_text() {
  std::string out;
  out.reserve(256 * 2);
  for (char32_t c : PDFDocEncoding) append_utf8(out, c);
  return out;
}

std::optional<std::uint8_t> pdfdoc_encode_char(char32_t c) {
  // The bound keeps the index inside the table. The equality test rejects code points whose byte
  // means something else: U+00A0 fails here because byte 0xA0 is the Euro sign, and the search
  // below then finds no byte for it.
  if (c < 0x100 && PDFDocEncoding[c] == c) return static_cast<std::uint8_t>(c);
  // Characters outside the identity part appear once each; U+0000 was found above.
  for (std::size_t i = 0; i < 256; ++i) {
    if (PDFDocEncoding[i] == c) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

std::optional<std::string> pdfdoc_encode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto c = next_utf8(utf8, i);
    if (!c) return std::nullopt;
    auto b = pdfdoc_encode_char(*c);
    if (!b) return std::nullopt;
    out.push_back(static_cast<char>(*b));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_text(std::string_view bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    const std::size_t units = (n - 2) / 2;  // a final odd byte is ignored
    // Three bytes per unit is the upper bound: a single unit needs at most three, and a surrogate
    // pair needs four for its two units.
    out.reserve(units * 3);
    auto unit_at = [&](std::size_t k) -> char32_t {
      return static_cast<char32_t>((p[2 + 2 * k] << 8) | p[3 + 2 * k]);
    };
    for (std::size_t k = 0; k < units; ++k) {
      char32_t u = unit_at(k);
      if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
        char32_t low = unit_at(k + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
          // U+1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          ++k;
          continue;
        }
      }
      // An unpaired surrogate becomes U+FFFD (append_utf8 substitutes it); the unit after a
      // lone high surrogate is decoded on its own.
      append_utf8(out, u);
    }
    return out;
  }
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) append_utf8(out, PDFDocEncoding[p[i]]);
  return out;
}

std::string_view enc(std::string_view text, std::string& storage) {
  if (first_to_escape(text) == text.size()) return text;
  // The text must not view storage, which is emptied before the text is read.
  storage.clear();
  enc_append(storage, text);
  return storage;
}

void enc_append(std::string& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t i = first_to_escape(text);
    out.append(text.substr(0, i));
    if (i == text.size()) break;
    switch (text[i]) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      default:
        // Only the apostrophe gets here, as first_to_escape stops at no character beyond the five.
        // One added to the escape table needs its own case, or it would be written as an
        // apostrophe.
        out.append("&#x27;");
        break;
    }
    text.remove_prefix(i + 1);
  }
}

std::string bbox2str(double x0, double y0, double x1, double y1) {
  // The same number form as every other three-decimal field of the writers.
  std::string out;
  out.reserve(40);
  append_float_fixed3(out, x0);
  out.push_back(',');
  append_float_fixed3(out, y0);
  out.push_back(',');
  append_float_fixed3(out, x1);
  out.push_back(',');
  append_float_fixed3(out, y1);
  return out;
}

std::string make_compat_str(std::string_view text) {
  // In UTF-8 only U+0000 itself has a zero byte.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\0') out.push_back(c);
  }
  return out;
}

std::string shorten_str(std::string_view text, std::uint32_t size) {
  // Handled apart because size - 5 below is unsigned and would wrap for sizes under 5.
  if (size <= 6) return std::string(text.substr(0, offset_of_char(text, size)));
  const std::size_t length = count_chars(text);
  if (length <= size) return std::string(text);
  // Rounds down, so the result can be one character short of size: 20 gives 7 + 5 + 7 = 19.
  const std::size_t half = (size - 5) / 2;
  std::string out(text.substr(0, offset_of_char(text, half)));
  out.append(" ... ");
  out.append(text.substr(offset_of_char(text, length - half)));
  return out;
}

Result<std::string> format_int_alpha(std::uint32_t value) {
  if (value == 0) return fail(PdfError::invalid_argument("value must be positive"));
  std::string out;
  std::uint32_t v = value;
  while (true) {
    // The decrement maps 1..26 onto 0..25, as this numbering has no zero digit. For 28, 27 gives
    // 'b' and leaves 1, which gives 'a'; reversed, that is "ab".
    --v;
    out.push_back(static_cast<char>('a' + v % 26));
    // Leaving before the division keeps v at least 1 on the next pass, so the decrement cannot
    // wrap.
    if (v < 26) break;
    v /= 26;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Result<std::string> format_int_roman(std::uint32_t value) {
  if (value < 1 || value > 3999) {
    return fail(PdfError::invalid_argument("value must be in range 1..4000"));
  }
  // One-symbol and five-symbol of the units, tens, hundreds and thousands.
  constexpr char ones[] = {'i', 'x', 'c', 'm'};
  // The thousands have no five-symbol. The limit of 3999 keeps that digit at 3 or less, so neither
  // the placeholder nor ones[pos + 1] past the end is reached.
  constexpr char fives[] = {'v', 'l', 'd', '\0'};
  std::string out;
  std::uint32_t v = value;
  for (std::size_t pos = 0; v > 0; ++pos, v /= 10) {
    const std::uint32_t digit = v % 10;
    std::string group;
    if (digit == 9) {
      group = {ones[pos], ones[pos + 1]};
    } else if (digit == 4) {
      group = {ones[pos], fives[pos]};
    } else {
      if (digit >= 5) group.push_back(fives[pos]);
      group.append(digit % 5, ones[pos]);
    }
    // Digits come units first, so each group goes in front: 1994 builds "iv", "xciv", "cmxciv",
    // "mcmxciv".
    out.insert(0, group);
  }
  return out;
}

int utf8_scan(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) -> int {
    // The value -1 past the end lies below every allowed range, so a truncated sequence fails in
    // the loop like a wrong byte. The caller must keep i < s.size(), since a -1 as first byte
    // would count as ASCII.
    return i + k < s.size() ? static_cast<std::uint8_t>(s[i + k]) : -1;
  };
  int c0 = b(0);
  if (c0 < 0x80) return 1;
  int need;
  int lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 1;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 2;
    // Only the second byte has a narrower range: after E0 and F0 it excludes overlong forms, after
    // ED surrogates, and after F4 values past U+10FFFF.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 3;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    int c = b(static_cast<std::size_t>(k));
    int l = k == 1 ? lo : 0x80;
    int h = k == 1 ? hi : 0xBF;
    // The k bytes before the offending one form the bad part, and the offending byte is scanned
    // afresh. E2 82 41 gives -2, so 41 survives as "A".
    if (c < l || c > h) return -k;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_scan(bytes, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int n = utf8_scan(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      // A negative result is at least one byte long, so the loop always moves forward.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace quarnel
