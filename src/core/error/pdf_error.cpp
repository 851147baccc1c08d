#include "error/pdf_error.hpp"

#include <fmt/format.h>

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

PdfError PdfError::io(std::error_code code, std::string path) {
  PdfError e(Kind::Io);
  e.io_ = code;
  e.text_ = std::move(path);
  return e;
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
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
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
    case Kind::OutOfMemory: return text_.empty() ? "out of memory" : "out of memory " + text_;
    case Kind::DamagedNoPages: return "damaged file: no page found";
  }
  return "unknown error";
}

}  // namespace quarnel
