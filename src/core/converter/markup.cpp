/*
 * Supplies the text filters and escapers behind the markup converters. The filters strip_control
 * and xml_chars first look for something to change and return the input view untouched if there is
 * nothing, so clean text costs no copy; otherwise they build the result in the caller's storage.
 * That storage has to outlive the returned view, which is why callers declare it beside the write.
 * The append functions add to the string they are given and leave its earlier content alone.
 */
#include "converter/markup.hpp"

#include "utils/number_format.hpp"
#include "utils/text.hpp"

namespace quarnel {

void MarkupWriter::write_escaped(std::string_view text) {
  std::string storage;
  write(enc(text, storage));
}

void MarkupWriter::write_xml_escaped(std::string_view text) {
  std::string clean;
  std::string storage;
  // Replacement runs before escaping, and both buffers live until the write is done because the
  // views may point into them.
  write(enc(xml_chars(text, clean), storage));
}

void append_pixel(std::string& out, double v) {
  out += std::to_string(to_pixel_int(v));
}

namespace {

bool is_stripped_control(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test below 0x20
  // without this cast.
  auto b = static_cast<unsigned char>(c);
  return b < 0x20 && b != '\t' && b != '\n' && b != '\r';
}

}  // namespace

// The text must not view storage, which is overwritten while the text is still being read.
std::string_view strip_control(std::string_view text, std::string& storage) {
  std::size_t i = 0;
  while (i < text.size() && !is_stripped_control(text[i])) ++i;
  if (i == text.size()) return text;
  // Control characters are single bytes in UTF-8 and never occur inside a longer sequence.
  storage.assign(text.substr(0, i));
  for (; i < text.size(); ++i) {
    if (!is_stripped_control(text[i])) storage.push_back(text[i]);
  }
  return storage;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the character at `i` that XML can carry, or 0 when it cannot (then `bad` is the
// length of the bytes it stands for).
std::size_t xml_char_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    bad = 1;
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') ? 0 : 1;
  }
  int n = utf8_scan(s, i);
  if (n <= 0) {
    // The length is at least 1 in either case, so a caller that skips it moves forward.
    bad = static_cast<std::size_t>(n < 0 ? -n : 1);
    return 0;
  }
  // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
  if (n == 3 && b == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
      static_cast<unsigned char>(s[i + 2]) >= 0xBE) {
    bad = 3;
    return 0;
  }
  // A positive scan result is the whole sequence's length, so the caller copies or skips it in one
  // step.
  return static_cast<std::size_t>(n);
}

}  // namespace

std::string_view xml_chars(std::string_view text, std::string& storage) {
  std::size_t i = 0;
  std::size_t bad = 0;
  while (i < text.size()) {
    std::size_t n = xml_char_at(text, i, bad);
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return text;
  storage.assign(text.substr(0, i));
  // Resumes at the first bad character, which is examined again to get its length. A letter, the
  // byte 0x01 and a letter become five bytes, as the replacement takes three.
  while (i < text.size()) {
    std::size_t n = xml_char_at(text, i, bad);
    if (n == 0) {
      storage.append(kReplacement);
      i += bad;
    } else {
      storage.append(text.substr(i, n));
      i += n;
    }
  }
  return storage;
}

void xml_escape_append(std::string& out, std::string_view text) {
  std::string clean;
  enc_append(out, xml_chars(text, clean));
}

void append_css_string(std::string& out, std::string_view text, char quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back(quote);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are not in this list and pass unchanged, which keeps UTF-8 sequences
    // whole.
    if (b < 0x20 || b == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' ||
        c == '&') {
      // A hexadecimal escape ends at its first non-hex character or at one space, which it
      // swallows: the space keeps a following hex digit out of it.
      out.push_back('\\');
      // The leading zero digit is dropped: a tab gives the single digit 9, a double quote gives
      // 22.
      if (b >= 0x10) out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  out.push_back(quote);
}

// Works byte by byte, so a two-byte UTF-8 character becomes two percent groups; a/b turns into
// a%2Fb.
void append_url_segment(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
}

bool is_encoding_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alpha) continue;
    // Digits and punctuation are accepted only after a leading letter: iso-8859-1 passes, 8859-1
    // does not.
    if (i == 0) return false;
    if ((c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') continue;
    return false;
  }
  return true;
}

bool is_utf8_name(std::string_view name) {
  // The length check comes first because the lines below index the name directly.
  if (name.size() != 5 && name.size() != 4) return false;
  // Setting bit 0x20 folds ASCII case: U is 0x55 and becomes 0x75, the code of u.
  if ((name[0] | 0x20) != 'u' || (name[1] | 0x20) != 't' || (name[2] | 0x20) != 'f') return false;
  return name.size() == 4 ? name[3] == '8' : name[3] == '-' && name[4] == '8';
}

}  // namespace quarnel
