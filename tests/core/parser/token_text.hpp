// Compact text forms of tokens and objects, so that tests can state whole token sequences as
// one expected string.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "model/object.hpp"
#include "parser/ps_lexer.hpp"

namespace quarnel::testing {

// Printable ASCII stays as it is; every other byte becomes \xHH.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xFF would be negative and fail to format as two hex
    // digits.
    auto b = static_cast<unsigned char>(ch);
    // The backslash is escaped as well, so that a "\x" in the result always starts an escape: a
    // single backslash becomes \x5C.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(ch);
    } else {
      out += fmt::format("\\x{:02X}", b);
    }
  }
  return out;
}

inline std::string token_text(const PSToken& t) {
  switch (t.type()) {
    case PSToken::Type::Int:
      return fmt::format("{}", *t.if_int());
    case PSToken::Type::Real:
      // The "r" keeps reals apart from integers, since 5.0 formats as "5" and would otherwise read
      // like Int 5.
      return fmt::format("{}r", *t.if_real());
    case PSToken::Type::Bool:
      return *t.if_bool() ? "true" : "false";
    case PSToken::Type::Literal:
      return "/" + escaped(*t.if_literal());
    case PSToken::Type::Keyword: {
      const Keyword& k = *t.if_keyword();
      // Unknown keywords show their own bytes after "?", while known ones show their variant name
      // after "k:".
      if (k.is_unknown()) return "?" + escaped(k.as_bytes());
      return "k:" + std::string(k.variant_name());
    }
    case PSToken::Type::String:
      // Parentheses inside the string are not escaped, so the bytes a)b give "(a)b)".
      return "(" + escaped(*t.if_string()) + ")";
    case PSToken::Type::Array: {
      std::string out = "[";
      for (const auto& item : *t.if_array()) {
        // A size above 1 means an item already follows the "[", because no item has an empty text.
        if (out.size() > 1) out += ' ';
        out += token_text(item);
      }
      return out + "]";
    }
    case PSToken::Type::Dict: {
      std::string out = "<<";
      for (const auto& [key, value] : *t.if_dict()) {
        // Entries appear in stored order, so the text depends on it. An empty dictionary gives "<<
        // >>".
        out += " /" + escaped(key) + " " + token_text(value);
      }
      return out + " >>";
    }
  }
  return "?";
}

inline std::string object_text(const PDFObject& o) {
  switch (o.type()) {
    case PDFObject::Type::Null:
      return "null";
    case PDFObject::Type::Bool:
      return *o.if_bool() ? "true" : "false";
    case PDFObject::Type::Int:
      return fmt::format("{}", *o.if_int());
    case PDFObject::Type::Real:
      return fmt::format("{}r", *o.if_real());
    case PDFObject::Type::Name:
      return "/" + escaped(*o.if_name());
    case PDFObject::Type::String:
      return "(" + escaped(*o.if_string()) + ")";
    case PDFObject::Type::Array: {
      std::string out = "[";
      for (const auto& item : *o.if_array()) {
        if (out.size() > 1) out += ' ';
        out += object_text(item);
      }
      return out + "]";
    }
    case PDFObject::Type::Dict: {
      std::string out = "<<";
      for (const auto& [key, value] : *o.if_dict()) {
        out += " /" + escaped(key) + " " + object_text(value);
      }
      return out + " >>";
    }
    case PDFObject::Type::Stream:
      // Neither dictionary nor data is shown, so all streams have the same text.
      return "stream";
    case PDFObject::Type::Ref:
      return fmt::format("{} {} R", o.if_ref()->objid, o.if_ref()->genno);
  }
  return "?";
}

// Every token of the input as "offset:text", space-separated; an error ends the list as
// "!<display text>".
inline std::string lex_all(std::string_view input, std::size_t max_tokens = 100) {
  auto lexer = PSBaseParser::from_bytes(input);
  std::string out;
  // Input with more than max_tokens tokens is cut here without any mark in the result.
  for (std::size_t i = 0; i < max_tokens; ++i) {
    auto next = lexer.next_token();
    // The separator is added only when a token or an error follows, so the end of input leaves no
    // trailing space.
    if (!out.empty() && (!next || *next)) out += ' ';
    // Stopping matters because some errors leave the position unchanged, and the next call would
    // report them again.
    if (!next) return out + "!" + next.error().to_string();
    if (!*next) break;
    out += fmt::format("{}:{}", (*next)->pos, token_text((*next)->token));
  }
  return out;
}

}  // namespace quarnel::testing
