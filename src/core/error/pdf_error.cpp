/*
 * Builds error values and turns them into messages. Each factory sets the kind and the fields its
 * message needs, with pos_ holding a position, a codepoint or an object number depending on that
 * kind. Text is put together only when to_string is called, which picks the fields by kind. Paths,
 * whether quoted or plain, go through append_path, so both forms escape ill-formed bytes alike.
 */
#include "error/pdf_error.hpp"

#include <fmt/format.h>

#include "error/path_text.hpp"
// The one UTF-8 scanner, so that a name shows as Python decodes it.
#include "utils/text.hpp"

namespace quarnel {

PdfError PdfError::token_error(std::size_t pos, std::string msg) {
  PdfError e(Kind::TokenError);
  e.pos_ = pos;
  e.text_ = std::move(msg);
  return e;
}

PdfError PdfError::invalid_unicode(std::uint32_t value) {
  PdfError e(Kind::InvalidUnicode);
  e.pos_ = value;
  return e;
}

PdfError PdfError::type_error(const char* expected, const char* got) {
  PdfError e(Kind::TypeError);
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

PdfError PdfError::io(std::error_code code) {
  PdfError e(Kind::Io);
  e.io_ = code;
  return e;
}

// The path is kept as its raw bytes and quoted only in to_string; an empty one gives the same
// message as the overload without a path.
PdfError PdfError::io(std::error_code code, std::string path) {
  PdfError e(Kind::Io);
  e.io_ = code;
  e.text_ = std::move(path);
  return e;
}

namespace {

// Appends `path` with its ill-formed bytes as `\udcXX`; each byte of a well-formed sequence
// goes through `plain`, a one-byte character first.
template <typename Plain>
void append_path(std::string& out, std::string_view path, Plain plain) {
  for (std::size_t i = 0; i < path.size();) {
    const int n = utf8_scan(path, i);
    if (n == 1) {
      plain(out, path[i]);
      ++i;
    } else if (n > 1) {
      // Longer sequences bypass `plain`, because the characters it may rewrite are all one byte
      // long.
      out.append(path.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      // Python's decoder escapes every byte of an ill-formed subpart alone.
      for (int k = 0; k < -n; ++k, ++i)
        out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(path[i]));
    }
  }
}

}  // namespace

std::string path_text(std::string_view path) {
  std::string out;
  // Only a first guess at the size: one escaped byte grows to six characters.
  out.reserve(path.size());
  append_path(out, path, [](std::string& o, char c) { o += c; });
  return out;
}

std::string quote_path(std::string_view path) {
  // As Python writes a str: single quotes, or double ones for a name holding only single ones.
  const char quote = path.find('\'') != std::string_view::npos &&
                             path.find('"') == std::string_view::npos
                         ? '"'
                         : '\'';
  std::string out;
  out.reserve(path.size() + 2);
  out += quote;
  append_path(out, path, [quote](std::string& o, char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only the enclosing quote is escaped: it's is shown as "it's" without a backslash, while
    // a'b"c, holding both kinds, becomes 'a\'b"c'.
    if (c == quote || c == '\\') {
      o += '\\';
      o += c;
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c == '\r') {
      o += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      // Must come after the tests for newline, tab and carriage return, which would otherwise be
      // written as \x0a, \x09 and \x0d.
      o += fmt::format("\\x{:02x}", u);
    } else {
      o += c;
    }
  });
  out += quote;
  return out;
}

PdfError PdfError::object_not_found(std::uint32_t objid) {
  PdfError e(Kind::ObjectNotFound);
  e.pos_ = objid;
  return e;
}

std::string PdfError::to_string() const {
  switch (kind_) {
    case Kind::TokenError: return fmt::format("invalid token at position {}: {}", pos_, text_);
    case Kind::UnexpectedEof: return "unexpected end of input";
    case Kind::UnknownGlyph: return "unknown glyph name: " + text_;
    case Kind::InvalidUnicode: return fmt::format("invalid unicode codepoint: {:#x}", number());
    case Kind::TypeError: return fmt::format("type error: expected {}, got {}", expected_, got_);
    case Kind::KeyError: return "key not found: " + text_;
    case Kind::Io:
      if (text_.empty()) return "io error: " + io_.message();
      return "io error: " + io_.message() + ": " + quote_path(text_);
    case Kind::ObjectNotFound: return fmt::format("PDF object not found: {}", number());
    case Kind::NoValidXRef: return "no valid xref table found";
    case Kind::SyntaxError: return "PDF syntax error: " + text_;
    case Kind::NoPageLabels: return "document has no page labels";
    case Kind::NotInitialized: return "PDF document not initialized";
    case Kind::DecodeError: return "decode error: " + text_;
    case Kind::InvalidArgument: return "invalid argument: " + text_;
    case Kind::SaslPrepError: return "SASLprep: " + text_;
    case Kind::CMapNotFound: return "CMap not found: " + text_;
    case Kind::DestinationNotFound: return "named destination not found: " + text_;
    case Kind::EncryptionError: return "encryption error: " + text_;
    case Kind::Cancelled: return "cancelled";
    // The text follows after a space, without a colon, so it has to read as a continuation of the
    // phrase.
    case Kind::OutOfMemory: return text_.empty() ? "out of memory" : "out of memory " + text_;
    case Kind::DamagedNoPages: return "damaged file: no page found";
  }
  // Reached only by a kind without a case above. As the switch has no default, a compiler can warn
  // when a new kind is left out.
  return "unknown error";
}

}  // namespace quarnel
