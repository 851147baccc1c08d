#include "interp/content_lexer.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarnel {

namespace {

bool is_digit(int b) { return b >= '0' && b <= '9'; }

int hex_value(int b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Digits that still fit a signed 64-bit accumulator without any possibility of overflow.
constexpr int kExactDigits = 18;

// 10^0 to 10^18, each exact in a double (every power of ten up to 10^22 is).
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                                   1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                                   1e14, 1e15, 1e16, 1e17, 1e18};

}  // namespace

// ---- SegmentedCursor ----

SegmentedCursor::SegmentedCursor(std::vector<PdfBytes> segments) {
  for (auto& s : segments) {
    if (s.empty()) continue;
    offsets_.push_back(total_len_);
    total_len_ = saturating_add(total_len_, s.size());
    segments_.push_back(std::move(s));
  }
  enter(0, 0);
}

void SegmentedCursor::enter(std::size_t index, std::size_t pos) {
  seg_index_ = index;
  seg_pos_ = pos;
  if (index < segments_.size()) {
    cur_ = segments_[index].data();
    cur_size_ = segments_[index].size();
  } else {
    seg_index_ = segments_.size();
    seg_pos_ = 0;
    cur_ = nullptr;
    cur_size_ = 0;
  }
}

void SegmentedCursor::next_segment() {
  std::size_t i = seg_index_ + 1;
  while (i < segments_.size() && segments_[i].empty()) ++i;
  enter(i, 0);
}

void SegmentedCursor::normalize() {
  while (!at_end() && seg_pos_ >= cur_size_) next_segment();
}

void SegmentedCursor::set_pos(std::uint64_t p) {
  if (p >= total_len_) {
    enter(segments_.size(), 0);
    return;
  }
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), p);
  std::size_t index = static_cast<std::size_t>(it - offsets_.begin()) - 1;
  enter(index, static_cast<std::size_t>(p - offsets_[index]));
}

int SegmentedCursor::peek_at(std::uint64_t n) const {
  std::size_t i = seg_index_;
  std::uint64_t pos = seg_pos_ + n;
  while (i < segments_.size()) {
    if (pos < segments_[i].size()) return segments_[i][static_cast<std::size_t>(pos)];
    pos -= segments_[i].size();
    ++i;
  }
  return -1;
}

void SegmentedCursor::advance(std::uint64_t n) {
  while (n > 0 && !at_end()) {
    std::uint64_t left = cur_size_ - seg_pos_;
    if (n < left) {
      seg_pos_ += static_cast<std::size_t>(n);
      return;
    }
    n -= left;
    next_segment();
  }
}

bool SegmentedCursor::match_bytes(std::string_view pattern) const {
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (peek_at(k) != static_cast<std::uint8_t>(pattern[k])) return false;
  }
  return true;
}

// ---- SegmentedContentLexer ----

Result<std::optional<ContentLexToken>> SegmentedContentLexer::next_token() {
  ContentLexToken tok;
  switch (lex(tok)) {
    case LexStatus::Token: return std::optional<ContentLexToken>(tok);
    case LexStatus::End: return std::optional<ContentLexToken>{};
    case LexStatus::Error: break;
  }
  return fail(last_error());
}

PdfError SegmentedContentLexer::last_error() const {
  if (error_is_number_)
    return PdfError::token_error(static_cast<std::size_t>(error_pos_), "invalid number");
  return PdfError::unexpected_eof();
}

Result<ContentLexToken> SegmentedContentLexer::parse_number(std::uint64_t token_pos) {
  ContentLexToken tok;
  if (!read_number(token_pos, tok)) return fail(last_error());
  return tok;
}

// The parser retries a failed token one byte further on, and every retry that starts in the
// whitespace before the failed token walks that whitespace and fails on the same token again:
// quadratic in the whitespace (and in the string, for one that runs to the end). A retry whose
// walk meets the failed walk's whitespace has the same future, so it fails at once.
bool SegmentedContentLexer::FailedWalk::covers_start(std::uint64_t pos) const {
  auto it = std::upper_bound(spans.begin(), spans.end(), pos,
                             [](std::uint64_t p, const Span& s) { return p < s.from; });
  return it != spans.begin() && pos <= std::prev(it)->to;
}

bool SegmentedContentLexer::FailedWalk::is_stop(std::uint64_t pos) const {
  auto it = std::lower_bound(spans.begin(), spans.end(), pos,
                             [](const Span& s, std::uint64_t p) { return s.to < p; });
  return it != spans.end() && it->to == pos;
}

SegmentedContentLexer::LexStatus SegmentedContentLexer::replay_failure() {
  error_is_number_ = failed_.is_number;
  error_pos_ = failed_.error_pos;
  cursor_.set_pos(failed_.end_pos);
  return LexStatus::Error;
}

SegmentedContentLexer::LexStatus SegmentedContentLexer::lex(ContentLexToken& out) {
  auto& c = cursor_;
  if (failed_.covers_start(c.tell())) return replay_failure();
  walk_.clear();
  const std::uint64_t step_from = c.tell();
  std::uint64_t run_from = step_from;
  // Whitespace and comments, across segments; those that end the input are read too.
  for (;;) {
    if (c.at_end()) {
      bytes_lexed_ += c.tell() - step_from;
      return LexStatus::End;
    }
    auto slice = c.current_slice();
    std::size_t k = 0;
    while (k < slice.size() && is_content_whitespace(slice[k])) ++k;
    if (k == slice.size()) {
      c.advance(k);
      continue;
    }
    if (k) c.advance(k);
    const std::uint64_t stop = c.tell();
    if (failed_.is_stop(stop)) return replay_failure();
    walk_.push_back({run_from, stop});
    if (slice[k] != '%') break;
    // A comment runs to the first CR or LF, which it includes.
    for (bool done = false; !done;) {
      auto s = c.current_slice();
      if (s.empty()) break;
      std::size_t j = 0;
      while (j < s.size() && s[j] != '\r' && s[j] != '\n') ++j;
      done = j < s.size();
      c.advance(done ? j + 1 : j);
    }
    run_from = c.tell();
  }

  const std::uint64_t pos = c.tell();
  const int b = c.peek();
  bool ok = true;
  switch (b) {
    case '(':
      if (unclosed_.fails(pos)) {
        ok = eof_error();
        break;
      }
      c.bump();
      ok = read_literal_string(out);
      if (!ok && unclosed_.fail_bits.empty()) build_unclosed_memo(pos + 1);
      break;
    case '/':
      c.bump();
      out = lex_name();
      break;
    case '<':
      if (c.peek_at(1) == '<') {
        c.advance(2);
        out = ContentLexToken::make_keyword(KeywordTag::DictStart);
      } else {
        c.bump();
        ok = read_hex_string(out);
      }
      break;
    case '>':
      if (c.peek_at(1) == '>') {
        c.advance(2);
        out = ContentLexToken::make_keyword(KeywordTag::DictEnd);
      } else {
        c.bump();
        out = ContentLexToken::make_keyword(KeywordTag::Unknown, ">");
      }
      break;
    case '[':
      c.bump();
      out = ContentLexToken::make_keyword(KeywordTag::ArrayStart);
      break;
    case ']':
      c.bump();
      out = ContentLexToken::make_keyword(KeywordTag::ArrayEnd);
      break;
    case '{':
      c.bump();
      out = ContentLexToken::make_keyword(KeywordTag::BraceOpen);
      break;
    case '}':
      c.bump();
      out = ContentLexToken::make_keyword(KeywordTag::BraceClose);
      break;
    case '+':
    case '-': {
      int n = c.peek_at(1);
      if (is_digit(n) || n == '.') {
        ok = read_number(pos, out);
      } else {
        out = parse_keyword();
      }
      break;
    }
    case '.':
      if (is_digit(c.peek_at(1))) {
        ok = read_number(pos, out);
      } else {
        out = parse_keyword();
      }
      break;
    default:
      if (is_digit(b)) {
        ok = read_number(pos, out);
      } else {
        out = parse_keyword();
      }
      break;
  }
  bytes_lexed_ += c.tell() - step_from;
  if (!ok) {
    failed_.spans.swap(walk_);
    failed_.is_number = error_is_number_;
    failed_.error_pos = error_pos_;
    failed_.end_pos = c.tell();
    return LexStatus::Error;
  }
  out.pos = pos;
  return LexStatus::Token;
}

namespace {

// Bytes of one stream segment, read like the cursor reads them (-1 past the end).
struct SliceReader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  int peek() const { return p < end ? *p : -1; }
  void bump() { ++p; }
};

// The number at the reader: its value into `out`, false when there are no digits at all.
template <typename Reader>
bool read_number_from(Reader& c, ContentLexToken& out) {
  bool negative = false;
  if (c.peek() == '-') {
    negative = true;
    c.bump();
  } else if (c.peek() == '+') {
    c.bump();
  }
  // Integer digits wrap like two's-complement arithmetic (computed unsigned, so without
  // undefined behaviour); a real's integer part longer than can be held exactly continues in
  // a double so that it stays close to the written value.
  std::uint64_t int_acc = 0;
  double int_big = 0.0;
  int int_digits = 0;
  while (is_digit(c.peek())) {
    int d = c.peek() - '0';
    int_acc = int_acc * 10u + static_cast<std::uint64_t>(d);
    if (int_digits >= kExactDigits) int_big = int_big * 10.0 + d;
    ++int_digits;
    if (int_digits == kExactDigits) int_big = static_cast<double>(int_acc);
    c.bump();
  }
  if (c.peek() == '.') {
    c.bump();
    std::int64_t frac = 0;
    int n = 0;
    bool any_frac = false;
    while (is_digit(c.peek())) {
      any_frac = true;
      // Digits past the 18th cannot change a double's value; they are read and ignored so
      // that the accumulator never overflows.
      if (n < kExactDigits) {
        frac = frac * 10 + (c.peek() - '0');
        ++n;
      }
      c.bump();
    }
    if (int_digits == 0 && !any_frac) return false;
    double value = int_digits <= kExactDigits ? static_cast<double>(static_cast<std::int64_t>(int_acc))
                                              : int_big;
    if (n > 0) value += static_cast<double>(frac) / kPowersOfTen[n];
    out = ContentLexToken::make_real(negative ? -value : value);
    return true;
  }
  if (int_digits == 0) return false;
  std::uint64_t v = negative ? (0u - int_acc) : int_acc;
  out = ContentLexToken::make_int(static_cast<std::int64_t>(v));
  return true;
}

}  // namespace

bool SegmentedContentLexer::read_number(std::uint64_t token_pos, ContentLexToken& out) {
  auto& c = cursor_;
  // Read straight from the current segment's bytes; a number that reaches the segment's end
  // may run on into the next one, and is read again through the cursor.
  const auto slice = c.current_slice();
  SliceReader r{slice.data(), slice.data() + slice.size()};
  bool ok = read_number_from(r, out);
  if (r.p < r.end) {
    c.advance(static_cast<std::uint64_t>(r.p - slice.data()));
  } else {
    ok = read_number_from(c, out);
  }
  if (!ok) {
    error_is_number_ = true;
    error_pos_ = token_pos;
  }
  return ok;
}

ContentLexToken SegmentedContentLexer::word_token(std::string_view word) {
  if (word == "true") return ContentLexToken::make_bool(true);
  if (word == "false") return ContentLexToken::make_bool(false);
  return ContentLexToken::make_keyword(keyword_tag_from_bytes(word), word);
}

ContentLexToken SegmentedContentLexer::parse_keyword() {
  auto& c = cursor_;
  auto slice = c.current_slice();
  std::size_t k = 0;
  while (k < slice.size() && !is_content_word_end(slice[k])) ++k;
  std::string_view head(reinterpret_cast<const char*>(slice.data()), k);
  if (k < slice.size()) {
    c.advance(k);
    return word_token(head);
  }
  // The word reaches the end of its stream.
  int next = c.next_segment_first_byte();
  if (next >= 0 && (is_digit(next) || next == '+' || next == '-' || next == '.')) {
    bool ends = head == "true" || head == "false" ||
                keyword_tag_from_bytes(head) != KeywordTag::Unknown;
    // "d" then "0"/"1" in the next stream is the start of d0/d1.
    if (head == "d" && (next == '0' || next == '1')) ends = false;
    if (ends) {
      c.advance(k);
      return word_token(head);
    }
  }
  scratch_.clear();
  scratch_.append(head);
  c.advance(k);
  for (int b = c.peek(); b >= 0 && !is_content_word_end(static_cast<std::uint8_t>(b)); b = c.peek()) {
    scratch_.push_back(static_cast<char>(b));
    c.bump();
  }
  return word_token(scratch_);
}

// A string that runs to the end of input makes the parser retry one byte further on, and the
// retries meet every later "(" inside it again: without this memo an input full of unclosed
// parentheses would take quadratic time. One forward pass classifies the bytes after the
// failed "(" as the failed scan read them, one backward pass finds, for each later "(", whether
// a string opened there closes: it does exactly when the depth of the failed scan later drops
// below its depth just after that "(", since both scans read the same bytes from there on.
void SegmentedContentLexer::build_unclosed_memo(std::uint64_t start) {
  enum : unsigned { kOther = 0, kOpen = 1, kClose = 2, kEscapedOpen = 3 };
  auto& c = cursor_;
  const std::uint64_t saved = c.tell();
  const std::uint64_t n = c.total_len() > start ? c.total_len() - start : 0;
  std::vector<std::uint8_t> cls(static_cast<std::size_t>((n + 3) / 4), 0);
  auto mark = [&](std::uint64_t i, unsigned k) {
    cls[static_cast<std::size_t>(i >> 2)] |= static_cast<std::uint8_t>(k << ((i & 3) * 2));
  };
  std::int64_t depth = 1;
  c.set_pos(start);
  while (!c.at_end()) {
    const std::uint64_t i = c.tell() - start;
    const int b = c.peek();
    c.bump();
    if (b == '(') {
      mark(i, kOpen);
      ++depth;
    } else if (b == ')') {
      mark(i, kClose);
      --depth;
    } else if (b == '\\') {
      if (c.at_end()) break;
      const std::uint64_t j = c.tell() - start;
      const int e = c.peek();
      c.bump();
      if (e == '(') {
        mark(j, kEscapedOpen);
      } else if (e == '\r') {
        if (c.peek() == '\n') c.bump();
      } else if (e >= '0' && e <= '7') {
        for (int k = 1; k < 3 && c.peek() >= '0' && c.peek() <= '7'; ++k) c.bump();
      }
    }
  }
  unclosed_.start = start;
  unclosed_.length = n;
  unclosed_.fail_bits.assign(static_cast<std::size_t>((n + 63) / 64) + 1, 0);
  std::int64_t min_after = std::numeric_limits<std::int64_t>::max();
  for (std::uint64_t x = n; x-- > 0;) {
    const unsigned k = (cls[static_cast<std::size_t>(x >> 2)] >> ((x & 3) * 2)) & 3u;
    if ((k == kOpen || k == kEscapedOpen) && min_after >= depth)
      unclosed_.fail_bits[static_cast<std::size_t>(x >> 6)] |= std::uint64_t{1} << (x & 63);
    min_after = std::min(min_after, depth);
    if (k == kOpen) --depth;
    if (k == kClose) ++depth;
  }
  c.set_pos(saved);
}

bool SegmentedContentLexer::read_literal_string(ContentLexToken& out) {
  auto& c = cursor_;
  scratch_.clear();
  int depth = 1;
  for (;;) {
    // Plain bytes of the current segment are copied in one run.
    auto s = c.current_slice();
    std::size_t k = 0;
    while (k < s.size() && s[k] != '(' && s[k] != ')' && s[k] != '\\') ++k;
    scratch_.append(reinterpret_cast<const char*>(s.data()), k);
    c.advance(k);
    if (k == s.size() && !c.at_end()) continue;  // the string goes on in the next stream
    int b = c.peek();
    if (b < 0) return eof_error();
    c.bump();
    if (b == '(') {
      ++depth;
      scratch_.push_back('(');
    } else if (b == ')') {
      if (--depth == 0) break;
      scratch_.push_back(')');
    } else {
      int e = c.peek();
      if (e < 0) return eof_error();
      c.bump();
      switch (e) {
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case '\n': break;
        case '\r':
          if (c.peek() == '\n') c.bump();
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = static_cast<unsigned>(e - '0');
            for (int n = 1; n < 3 && c.peek() >= '0' && c.peek() <= '7'; ++n) {
              v = v * 8 + static_cast<unsigned>(c.peek() - '0');
              c.bump();
            }
            scratch_.push_back(static_cast<char>(v & 0xFF));
          } else {
            scratch_.push_back(static_cast<char>(e));
          }
      }
    }
  }
  out = ContentLexToken::make_text(ContentLexToken::Kind::String, scratch_);
  return true;
}

bool SegmentedContentLexer::read_hex_string(ContentLexToken& out) {
  auto& c = cursor_;
  scratch_.clear();
  int high = -1;
  for (;;) {
    int b = c.peek();
    if (b < 0) return eof_error();
    if (is_content_whitespace(static_cast<std::uint8_t>(b))) {
      c.bump();
      continue;
    }
    int v = hex_value(b);
    if (v < 0) {
      if (b == '>') c.bump();
      break;
    }
    c.bump();
    if (high < 0) {
      high = v;
    } else {
      scratch_.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) scratch_.push_back(static_cast<char>(high << 4));
  out = ContentLexToken::make_text(ContentLexToken::Kind::String, scratch_);
  return true;
}

ContentLexToken SegmentedContentLexer::lex_name() {
  auto& c = cursor_;
  scratch_.clear();
  for (int b = c.peek(); b >= 0 && !is_content_word_end(static_cast<std::uint8_t>(b)); b = c.peek()) {
    c.bump();
    if (b == '#') {
      int h1 = hex_value(c.peek());
      int h2 = h1 >= 0 ? hex_value(c.peek_at(1)) : -1;
      if (h1 >= 0 && h2 >= 0) {
        scratch_.push_back(static_cast<char>(h1 << 4 | h2));
        c.advance(2);
      }
      // A '#' without two hex digits is dropped; reading goes on with the next byte.
      continue;
    }
    scratch_.push_back(static_cast<char>(b));
  }
  return ContentLexToken::make_text(ContentLexToken::Kind::Name, scratch_);
}

}  // namespace quarnel
