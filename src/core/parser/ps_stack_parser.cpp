#include "parser/ps_stack_parser.hpp"

#include <unordered_map>

#include "limits.hpp"

namespace quarnel {

namespace {

// Pairs a name with the token after it. A token standing where a key belongs that is not a
// name is dropped by itself, and so is a name with nothing after it; the later of two equal
// keys wins.
PSTokenDict assemble_dict(std::vector<PositionedToken>& items) {
  PSTokenDict out;
  // Reserved up front so that entries never move: the index below holds views of their keys.
  out.reserve(items.size() / 2);
  // Small dictionaries look keys up linearly; large ones through an index, so that a hostile
  // dictionary with many keys still costs linear time.
  constexpr std::size_t kLinearLimit = 16;
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t i = 0;
  while (i < items.size()) {
    std::string* key = items[i].token.if_literal();
    if (key == nullptr || i + 1 >= items.size()) {
      ++i;
      continue;
    }
    std::size_t found = out.size();
    if (out.size() <= kLinearLimit) {
      for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k].first == *key) {
          found = k;
          break;
        }
      }
    } else {
      if (index.empty()) {
        for (std::size_t k = 0; k < out.size(); ++k) index.emplace(out[k].first, k);
      }
      if (auto it = index.find(*key); it != index.end()) found = it->second;
    }
    PSToken& value = items[i + 1].token;
    if (found < out.size()) {
      out[found].second = std::move(value);
    } else {
      out.emplace_back(std::move(*key), std::move(value));
      if (!index.empty()) index.emplace(out.back().first, found);
    }
    i += 2;
  }
  return out;
}

char opener_type(const PSToken& token) {
  if (token.is_keyword(KeywordTag::ArrayStart)) return 'a';
  if (token.is_keyword(KeywordTag::DictStart)) return 'd';
  if (token.is_keyword(KeywordTag::BraceOpen)) return 'p';
  return 0;
}

char closer_type(const PSToken& token) {
  if (token.is_keyword(KeywordTag::ArrayEnd)) return 'a';
  if (token.is_keyword(KeywordTag::DictEnd)) return 'd';
  if (token.is_keyword(KeywordTag::BraceClose)) return 'p';
  return 0;
}

}  // namespace

PSStackParser PSStackParser::from_bytes(std::span<const std::uint8_t> bytes) {
  return PSStackParser(PSBaseParser::from_bytes(bytes));
}

PSStackParser PSStackParser::from_bytes(std::string_view bytes) {
  return PSStackParser(PSBaseParser::from_bytes(bytes));
}

PSStackParser PSStackParser::new_shared(PdfBytes buffer) {
  return PSStackParser(PSBaseParser::new_shared(std::move(buffer)));
}

void PSStackParser::open_context(std::size_t pos, char type) {
  if (context_.size() >= limits::kMaxNesting) {
    // Deeper values could not be destroyed or converted without deep recursion; the opener
    // and everything up to its closer are dropped instead.
    skipping_.push_back(type);
    return;
  }
  context_.push_back(Context{pos, type, std::move(stack_)});
  stack_.clear();
}

bool PSStackParser::close_context(char type) {
  // A closer that does not match the innermost open composite is dropped: producers leave
  // stray ones behind after damaged values.
  if (context_.empty() || context_.back().type != type) return false;
  Context ctx = std::move(context_.back());
  context_.pop_back();
  std::vector<PositionedToken> items = std::move(stack_);
  stack_ = std::move(ctx.saved);
  PSToken value;
  if (type == 'd') {
    value = PSToken::make_dict(assemble_dict(items));
  } else {
    PSTokenArray arr;
    arr.reserve(items.size());
    for (auto& it : items) arr.push_back(std::move(it.token));
    value = PSToken::make_array(std::move(arr));
  }
  stack_.push_back(PositionedToken{ctx.pos, std::move(value)});
  return true;
}

void PSStackParser::skip_token(const PSToken& token) {
  if (char t = opener_type(token)) {
    skipping_.push_back(t);
  } else if (char t = closer_type(token); t != 0 && t == skipping_.back()) {
    skipping_.pop_back();
  }
}

Result<std::optional<PositionedToken>> PSStackParser::next_object() {
  try {
    return assemble_next();
  } catch (...) {
    // Half a composite cannot be finished later: its tokens may be lost in the step that threw.
    // Its tokens are read again instead; the values already handed out lie before rest_pos_.
    stack_.clear();
    context_.clear();
    skipping_.clear();
    results_.clear();
    results_head_ = 0;
    base_.set_pos(rest_pos_);
    throw;
  }
}

Result<std::optional<PositionedToken>> PSStackParser::assemble_next() {
  for (;;) {
    if (results_head_ < results_.size()) {
      PositionedToken out = std::move(results_[results_head_++]);
      if (results_head_ == results_.size()) {
        results_.clear();
        results_head_ = 0;
      }
      return out;
    }
    auto next = base_.next_token();
    if (!next) return fail(std::move(next).error());
    if (!*next) return std::nullopt;
    PositionedToken tok = std::move(**next);

    if (!skipping_.empty()) {
      skip_token(tok.token);
      continue;
    }
    if (tok.token.type() != PSToken::Type::Keyword) {
      stack_.push_back(std::move(tok));
    } else if (char t = opener_type(tok.token)) {
      open_context(tok.pos, t);
    } else if (char c = closer_type(tok.token)) {
      close_context(c);
    }
    // Every other keyword is an operator this parser does not run; it is dropped.

    if (context_.empty() && !stack_.empty()) {
      for (auto& v : stack_) results_.push_back(std::move(v));
      stack_.clear();
    }
    if (context_.empty()) rest_pos_ = base_.tell();
  }
}

}  // namespace quarnel
