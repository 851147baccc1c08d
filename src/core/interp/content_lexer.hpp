// The content-stream lexer: reads a page's decoded content streams as one byte sequence
// (without joining them) and cuts it into tokens. Tokens are small values whose text is a
// view, either into a stream or into the lexer's scratch buffer, valid until the next token;
// nothing is allocated per token once the scratch buffer has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/pdf_error.hpp"
#include "parser/keyword.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

inline bool is_content_whitespace(std::uint8_t b) {
  return b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}
inline bool is_content_delimiter(std::uint8_t b) {
  switch (b) {
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{':
    case '}':
      return true;
    default:
      return false;
  }
}
inline bool is_content_word_end(std::uint8_t b) {
  return is_content_whitespace(b) || is_content_delimiter(b);
}

// Several byte buffers presented as one continuous sequence. The cursor is kept normalised:
// unless it is at the end, it stands on a byte of a non-empty segment.
class SegmentedCursor {
 public:
  SegmentedCursor() = default;
  explicit SegmentedCursor(std::vector<PdfBytes> segments);

  bool at_end() const { return seg_index_ >= segments_.size(); }
  std::uint64_t tell() const { return at_end() ? total_len_ : offsets_[seg_index_] + seg_pos_; }
  std::uint64_t total_len() const { return total_len_; }
  void set_pos(std::uint64_t p);
  // Moves off an exhausted segment (the cursor is always normalised; kept for callers).
  void normalize();
  std::span<const std::uint8_t> current_slice() const {
    if (at_end()) return {};
    return {cur_ + seg_pos_, cur_size_ - seg_pos_};
  }
  // The byte at the cursor, or -1 at the end.
  int peek() const { return at_end() ? -1 : cur_[seg_pos_]; }
  // The byte n bytes further on, across segments, or -1 past the end.
  int peek_at(std::uint64_t n) const;
  void advance(std::uint64_t n);
  void bump() {
    if (++seg_pos_ >= cur_size_) next_segment();
  }
  std::optional<std::uint8_t> advance_one() {
    if (at_end()) return std::nullopt;
    std::uint8_t b = cur_[seg_pos_];
    bump();
    return b;
  }
  bool match_bytes(std::string_view pattern) const;

  std::size_t segment_count() const { return segments_.size(); }
  std::size_t seg_index() const { return seg_index_; }
  std::size_t seg_pos() const { return seg_pos_; }
  // First byte of the segment after the current one, or -1 when there is none.
  int next_segment_first_byte() const {
    return seg_index_ + 1 < segments_.size() ? segments_[seg_index_ + 1][0] : -1;
  }

 private:
  void next_segment();
  void enter(std::size_t index, std::size_t pos);

  std::vector<PdfBytes> segments_;
  std::vector<std::uint64_t> offsets_;
  std::size_t seg_index_ = 0;
  std::size_t seg_pos_ = 0;
  std::uint64_t total_len_ = 0;
  const std::uint8_t* cur_ = nullptr;
  std::size_t cur_size_ = 0;
};

// One token of content syntax. `text` is the name's bytes (after # escapes, before any text
// conversion), the string's bytes, or the keyword's bytes.
struct ContentLexToken {
  enum class Kind : std::uint8_t { Int, Real, Bool, Name, String, Keyword };
  Kind kind = Kind::Int;
  KeywordTag keyword = KeywordTag::Unknown;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string_view text;
  std::uint64_t pos = 0;

  static ContentLexToken make_keyword(KeywordTag t, std::string_view bytes = {}) {
    ContentLexToken k;
    k.kind = Kind::Keyword;
    k.keyword = t;
    k.text = bytes;
    return k;
  }
  static ContentLexToken make_int(std::int64_t v) {
    ContentLexToken k;
    k.integer = v;
    return k;
  }
  static ContentLexToken make_real(double v) {
    ContentLexToken k;
    k.kind = Kind::Real;
    k.real = v;
    return k;
  }
  static ContentLexToken make_bool(bool v) {
    ContentLexToken k;
    k.kind = Kind::Bool;
    k.boolean = v;
    return k;
  }
  static ContentLexToken make_text(Kind kind, std::string_view bytes) {
    ContentLexToken k;
    k.kind = kind;
    k.text = bytes;
    return k;
  }
};

class SegmentedContentLexer {
 public:
  SegmentedContentLexer() = default;
  explicit SegmentedContentLexer(std::vector<PdfBytes> segments) : cursor_(std::move(segments)) {}

  std::uint64_t tell() const { return cursor_.tell(); }
  void set_pos(std::uint64_t p) { cursor_.set_pos(p); }
  std::uint64_t total_len() const { return cursor_.total_len(); }

  // Nothing at the end of input; errors are UnexpectedEof (unterminated string or hex string)
  // and TokenError "invalid number".
  Result<std::optional<ContentLexToken>> next_token();

  // The same step without wrapping the token: what the parser's loop calls.
  enum class LexStatus : std::uint8_t { Token, End, Error };
  LexStatus lex(ContentLexToken& out);
  // The error of the last step that returned Error.
  PdfError last_error() const;

  // Reads a number at the cursor; `token_pos` is reported in the error.
  Result<ContentLexToken> parse_number(std::uint64_t token_pos);
  // Reads a word at the cursor: a boolean or a keyword. Never fails.
  ContentLexToken parse_keyword();

  SegmentedCursor& cursor() { return cursor_; }
  // Bytes the steps so far have read, whitespace included: the lexer's work, for tests.
  std::uint64_t bytes_lexed() const { return bytes_lexed_; }
  // Whether a literal string opened by the "(" at `pos` is already known to run to the end of
  // input (after an earlier string did); such a string fails without being read again.
  bool string_known_unclosed(std::uint64_t pos) const { return unclosed_.fails(pos); }

 private:
  bool read_number(std::uint64_t token_pos, ContentLexToken& out);
  bool read_literal_string(ContentLexToken& out);
  bool read_hex_string(ContentLexToken& out);
  bool eof_error() {
    error_is_number_ = false;
    return false;
  }
  ContentLexToken lex_name();
  ContentLexToken word_token(std::string_view word);

  // Which strings opened inside the first string that ran to the end of input also do.
  struct UnclosedStrings {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::vector<std::uint64_t> fail_bits;  // bit i: a "(" at start + i opens a string that fails
    bool fails(std::uint64_t pos) const {
      if (fail_bits.empty() || pos < start || pos - start >= length) return false;
      const std::uint64_t i = pos - start;
      return (fail_bits[static_cast<std::size_t>(i >> 6)] >> (i & 63)) & 1u;
    }
  };
  void build_unclosed_memo(std::uint64_t start);

  // The whitespace walked before the token of the last failed step: spans [from, to] in
  // ascending order, `to` being where the walk met a comment or the failed token.
  struct FailedWalk {
    struct Span {
      std::uint64_t from = 0;
      std::uint64_t to = 0;
    };
    std::vector<Span> spans;
    bool is_number = false;
    std::uint64_t error_pos = 0;
    std::uint64_t end_pos = 0;
    // Whether a step starting at `pos` walks into the failed walk.
    bool covers_start(std::uint64_t pos) const;
    // Whether a walk that stops at `pos` stops where the failed walk did.
    bool is_stop(std::uint64_t pos) const;
  };
  LexStatus replay_failure();

  SegmentedCursor cursor_;
  std::string scratch_;
  UnclosedStrings unclosed_;
  FailedWalk failed_;
  std::uint64_t bytes_lexed_ = 0;
  std::vector<FailedWalk::Span> walk_;  // the current step's walk, kept when it fails
  bool error_is_number_ = false;
  std::uint64_t error_pos_ = 0;
};

}  // namespace quarnel
