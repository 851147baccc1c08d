#include "parser/pdf_parser.hpp"

#include <string>

#include "limits.hpp"

namespace quarnel {

PDFParser PDFParser::new_borrowed(std::span<const std::uint8_t> bytes) {
  return PDFParser(PSBaseParser::borrowed(bytes));
}

PDFParser PDFParser::new_shared(PdfBytes buffer) {
  return PDFParser(PSBaseParser::new_shared(std::move(buffer)));
}

PDFParser PDFParser::from_bytes(std::span<const std::uint8_t> bytes) {
  return PDFParser(PSBaseParser::from_bytes(bytes));
}

PDFParser PDFParser::from_bytes(std::string_view bytes) {
  return PDFParser(PSBaseParser::from_bytes(bytes));
}

Result<std::optional<PositionedToken>> PDFParser::take_positioned() {
  if (!lookahead_.empty()) {
    PositionedToken t = std::move(lookahead_.back());
    lookahead_.pop_back();
    return t;
  }
  return base_.next_token();
}

Result<std::optional<PSToken>> PDFParser::take_token() {
  // The token moves once, from where it was read into the result: this runs for every token.
  if (!lookahead_.empty()) {
    PSToken t = std::move(lookahead_.back().token);
    lookahead_.pop_back();
    return t;
  }
  auto next = base_.next_token();
  if (!next) return fail(std::move(next).error());
  if (!*next) return std::nullopt;
  return std::move((*next)->token);
}

template <typename Parse>
Result<PDFObject> PDFParser::whole(Parse parse) {
  // Where the object begins: its first token, read ahead already or still in the input.
  const std::size_t start = lookahead_.empty() ? base_.tell() : lookahead_.back().pos;
  try {
    return parse();
  } catch (...) {
    // What the parse took may be lost with the step that threw; the input is read again from
    // the object's start instead. Tokens the caller pushed back cannot be, and stay as they are.
    if (start != kPushedBack) {
      lookahead_.clear();
      base_.set_pos(start);
    }
    throw;
  }
}

Result<PDFObject> PDFParser::parse_object() {
  return whole([this] { return parse_object_at_depth(0); });
}

Result<PDFObject> PDFParser::parse_object_at_depth(std::size_t depth) {
  auto token = QUARNEL_TRY(take_token());
  if (!token) return fail(PdfError::unexpected_eof());
  return token_to_object(std::move(*token), depth);
}

Result<PDFObject> PDFParser::token_to_object(PSToken token, std::size_t depth) {
  switch (token.type()) {
    case PSToken::Type::Int: {
      const std::int64_t n = *token.if_int();
      // "n g R" is a reference; anything read ahead that is not one goes back in reading order.
      // Errors and the end of input met while looking ahead belong to the next object.
      auto t1 = take_positioned();
      if (!t1 || !*t1) return PDFObject::make_int(n);
      if (const std::int64_t* g = (*t1)->token.if_int()) {
        auto t2 = take_positioned();
        if (t2 && *t2 && (*t2)->token.is_keyword(KeywordTag::R)) {
          return PDFObject::make_ref(
              PDFObjRef{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(*g)});
        }
        if (t2 && *t2) lookahead_.push_back(std::move(**t2));
      }
      lookahead_.push_back(std::move(**t1));
      return PDFObject::make_int(n);
    }
    case PSToken::Type::Real:
      return PDFObject::make_real(*token.if_real());
    case PSToken::Type::Bool:
      return PDFObject::make_bool(*token.if_bool());
    case PSToken::Type::String:
      return PDFObject::make_string(std::move(*token.if_string()));
    case PSToken::Type::Literal:
      return PDFObject::make_name(std::move(*token.if_literal()));
    case PSToken::Type::Array:
    case PSToken::Type::Dict:
      return fail(PdfError::token_error(tell(), "unexpected compound token"));
    case PSToken::Type::Keyword:
      break;
  }

  const Keyword& kw = *token.if_keyword();
  switch (kw.tag()) {
    case KeywordTag::ArrayStart:
    case KeywordTag::DictStart:
      // Deeper values would exhaust the call stack of every recursive reader and destructor.
      if (depth >= limits::kMaxNesting) {
        return fail(PdfError::token_error(tell(), "nesting too deep"));
      }
      return kw.tag() == KeywordTag::ArrayStart ? parse_array(depth + 1) : parse_dict(depth + 1);
    case KeywordTag::True:
      return PDFObject::make_bool(true);
    case KeywordTag::False:
      return PDFObject::make_bool(false);
    case KeywordTag::Null:
      return PDFObject::null();
    case KeywordTag::Unknown:
      // A stray word (or a lone ">" or ")") is kept as a name rather than failing the object.
      return PDFObject::make_name(name_from_bytes(kw.as_bytes()));
    default:
      return fail(
          PdfError::token_error(tell(), "unexpected keyword: " + std::string(kw.variant_name())));
  }
}

Result<PDFObject> PDFParser::parse_array(std::size_t depth) {
  PDFArray items;
  // An array of numbers alone is read straight into numbers: a font's widths run to millions of
  // them, which as objects cost five times their bytes and a token each to read. Counted first,
  // so that they are held once, exactly; any other array is read as it stands.
  if (lookahead_.empty()) {
    std::size_t stop = 0;
    const std::size_t count = base_.count_numbers(stop);
    const std::span<const std::uint8_t> data = base_.data();
    if (count >= PDFNumbers::kMinItems && stop < data.size() && data[stop] == ']') {
      std::vector<double> values(count);
      std::vector<std::uint64_t> ints((count + 63) / 64);
      base_.read_numbers(values, ints);
      base_.set_pos(stop + 1);
      return PDFObject::make_numbers(
          std::make_shared<const PDFNumbers>(std::move(values), std::move(ints)));
    }
  }
  for (;;) {
    auto token = QUARNEL_TRY(take_token());
    if (!token) return fail(PdfError::unexpected_eof());
    if (token->is_keyword(KeywordTag::ArrayEnd)) return PDFObject::make_array(std::move(items));
    if (const std::int64_t* n = token->if_int(); n != nullptr && lookahead_.empty()) {
      take_int_run(items, *n);
      continue;
    }
    items.push_back(QUARNEL_TRY(token_to_object(std::move(*token), depth)));
  }
}

void PDFParser::take_int_run(PDFArray& items, std::int64_t n) {
  // The same reading as token_to_object's, one integer after another, without putting each
  // token read ahead back and taking it again: width arrays hold tens of thousands of them.
  std::optional<std::int64_t> g;  // the integer after `n`, read already
  for (;;) {
    if (!g) {
      auto t1 = base_.next_token();
      if (!t1 || !*t1) break;
      const std::int64_t* v = (*t1)->token.if_int();
      if (v == nullptr) {
        items.push_back(PDFObject::make_int(n));
        lookahead_.push_back(std::move(**t1));
        return;
      }
      g = *v;
    }
    auto t2 = base_.next_token();
    if (t2 && *t2 && (*t2)->token.is_keyword(KeywordTag::R)) {
      items.push_back(PDFObject::make_ref(
          PDFObjRef{static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(*g)}));
      return;
    }
    items.push_back(PDFObject::make_int(n));
    n = *g;
    g.reset();
    // After an error or the end of input, `n` looks ahead in the lexer again, as token_to_object
    // would with nothing read ahead.
    if (!t2 || !*t2) continue;
    const std::int64_t* v = (*t2)->token.if_int();
    if (v == nullptr) {
      items.push_back(PDFObject::make_int(n));
      lookahead_.push_back(std::move(**t2));
      return;
    }
    g = *v;
  }
  items.push_back(PDFObject::make_int(n));
}

Result<PDFObject> PDFParser::parse_dict(std::size_t depth) {
  std::vector<PDFDict::Entry> entries;
  for (;;) {
    auto token = QUARNEL_TRY(take_token());
    if (!token) return fail(PdfError::unexpected_eof());
    if (token->is_keyword(KeywordTag::DictEnd)) {
      return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
    }
    std::string* key = token->if_literal();
    if (key == nullptr) return fail(PdfError::token_error(tell(), "expected name as dict key"));
    std::string name = std::move(*key);
    PDFObject value = QUARNEL_TRY(parse_object_at_depth(depth));
    entries.emplace_back(std::move(name), std::move(value));
  }
}

Result<PDFObject> PDFParser::parse_object_leaving_out_bad_entries() {
  return whole([this] { return leave_out_bad_entries(); });
}

Result<PDFObject> PDFParser::leave_out_bad_entries() {
  auto first = QUARNEL_TRY(take_token());
  if (!first) return fail(PdfError::unexpected_eof());
  if (!first->is_keyword(KeywordTag::DictStart)) return token_to_object(std::move(*first), 0);
  std::vector<PDFDict::Entry> entries;
  for (;;) {
    auto token = QUARNEL_TRY(take_token());
    if (!token) return fail(PdfError::unexpected_eof());
    if (token->is_keyword(KeywordTag::DictEnd)) {
      return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
    }
    std::string* key = token->if_literal();
    if (key == nullptr) {
      // A stray token where a key belongs ("/UserUnit 1e300" reads as 1 and a word e300).
      if (token->is_keyword(KeywordTag::ArrayStart) || token->is_keyword(KeywordTag::DictStart)) {
        if (!lookahead_.empty()) return fail(PdfError::token_error(tell(), "expected name as dict key"));
        skip_nested_rest();
      }
      continue;
    }
    std::string name = std::move(*key);
    // Tokens read ahead cannot be read again from an offset; only a value that starts in the
    // lexer can be skipped.
    const bool restartable = lookahead_.empty();
    const std::size_t value_pos = tell();
    auto value = parse_object_at_depth(1);
    if (value) {
      entries.emplace_back(std::move(name), std::move(*value));
      continue;
    }
    if (!restartable || value.error().kind() == PdfError::Kind::UnexpectedEof) {
      return fail(std::move(value).error());
    }
    lookahead_.clear();
    skip_value(value_pos);
  }
}

void PDFParser::skip_value(std::size_t pos) {
  base_.set_pos(pos);
  skip_tokens(0);
}

void PDFParser::skip_nested_rest() { skip_tokens(1); }

void PDFParser::skip_tokens(std::size_t depth) {
  // Every pass moves forward by at least one byte, so the input bounds the loop.
  for (;;) {
    const std::size_t before = base_.tell();
    auto next = base_.next_token();
    if (!next) {
      if (base_.tell() == before) base_.set_pos(before + 1);
      if (depth == 0) return;
      continue;
    }
    if (!*next) return;
    const PSToken& t = (*next)->token;
    if (t.is_keyword(KeywordTag::ArrayStart) || t.is_keyword(KeywordTag::DictStart)) {
      ++depth;
    } else if (t.is_keyword(KeywordTag::ArrayEnd) || t.is_keyword(KeywordTag::DictEnd)) {
      if (depth == 0) {
        // The closer of the dictionary itself: the value was cut short; read it again.
        base_.set_pos(before);
        return;
      }
      --depth;
    }
    if (depth == 0) return;
  }
}

}  // namespace quarnel
