// PDFContentParser: assembles content tokens into operands, operators and inline images.
//
// Operands are kept on an `OperandTape`: a flat list of fixed-size slots plus one byte buffer
// for names, strings and unknown words, with arrays and dictionaries stored as a header slot
// followed by their members. The tape is emptied after each operator without giving up its
// storage, so the interpreter's common path allocates nothing per operand. The item-by-item
// interface `next_with_pos` builds `PSToken` values from the tape for callers that want them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "interp/content_lexer.hpp"
#include "parser/ps_token.hpp"

namespace quarnel {

enum class OperandKind : std::uint8_t { Int, Real, Bool, Name, String, Keyword, Array, Dict };

// One tape slot. Name, String and Keyword slots hold `len` bytes at `off` in the tape's byte
// buffer (a fixed keyword holds none); Array and Dict slots are followed by `len` slots that
// make up their members (nested members included). A Dict's members are the tokens as written,
// keys and values alternating; `DictView` applies the pairing rule.
struct OperandSlot {
  OperandKind kind = OperandKind::Int;
  KeywordTag keyword = KeywordTag::Unknown;
  std::uint32_t len = 0;
  union {
    std::int64_t integer;
    double real;
    bool boolean;
    std::uint64_t off;
  };
  OperandSlot() : integer(0) {}
};

class OperandTape {
 public:
  std::size_t size() const { return roots_.size(); }
  bool empty() const { return roots_.empty(); }
  // Root operand i (0 is the oldest) as a slot index.
  std::uint32_t root(std::size_t i) const { return roots_[i]; }
  std::uint64_t root_pos(std::size_t i) const { return root_pos_[i]; }
  const OperandSlot& slot(std::uint32_t index) const { return slots_[index]; }
  std::string_view bytes(const OperandSlot& s) const {
    return std::string_view(bytes_).substr(static_cast<std::size_t>(s.off), s.len);
  }
  // Index just past slot `index` and its members.
  std::uint32_t skip(std::uint32_t index) const {
    const auto& s = slots_[index];
    return s.kind == OperandKind::Array || s.kind == OperandKind::Dict ? index + 1 + s.len : index + 1;
  }
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(slots_.size()); }
  void drop_roots() {
    roots_.clear();
    root_pos_.clear();
    root_byte_start_.clear();
  }
  void clear() {
    slots_.clear();
    bytes_.clear();
    roots_.clear();
    root_pos_.clear();
    root_byte_start_.clear();
  }
  // Builds the token of one slot (members included).
  PSToken to_token(std::uint32_t index) const;

 private:
  friend class PDFContentParser;
  friend class FormProgram;
  std::uint32_t push_slot(OperandSlot s) {
    slots_.push_back(s);
    return static_cast<std::uint32_t>(slots_.size() - 1);
  }
  std::uint64_t push_bytes(std::string_view b) {
    std::uint64_t off = bytes_.size();
    bytes_.append(b);
    return off;
  }
  void add_root(std::uint32_t index, std::uint64_t pos, std::size_t byte_start);
  // Keeps the newest operands when too many piled up without an operator.
  void trim_to_newest();
  void truncate(std::uint32_t slot_count, std::size_t byte_count) {
    slots_.resize(slot_count);
    bytes_.resize(byte_count);
  }

  std::vector<OperandSlot> slots_;
  std::string bytes_;
  std::vector<std::uint32_t> roots_;
  std::vector<std::uint64_t> root_pos_;
  std::vector<std::size_t> root_byte_start_;
};

// A dictionary on the tape read with the pairing rule: a name followed by a token is an entry;
// a name with nothing after it, and any other token in key position, are dropped.
// Duplicate keys are all visited in order (later ones win when collected into a map).
template <typename F>
void for_each_dict_entry(const OperandTape& tape, std::uint32_t dict_index, F&& f) {
  std::uint32_t end = dict_index + 1 + tape.slot(dict_index).len;
  std::uint32_t i = dict_index + 1;
  while (i < end) {
    const auto& s = tape.slot(i);
    if (s.kind == OperandKind::Name) {
      std::uint32_t v = i + 1;
      if (v >= end) break;
      f(tape.bytes(s), v);
      i = tape.skip(v);
    } else {
      i = tape.skip(i);
    }
  }
}

// The same pairing rule over root operands [first, end).
template <typename F>
void for_each_root_entry(const OperandTape& tape, std::size_t first, std::size_t end, F&& f) {
  std::size_t i = first;
  while (i < end) {
    const auto& s = tape.slot(tape.root(i));
    if (s.kind == OperandKind::Name && i + 1 < end) {
      f(tape.bytes(s), tape.root(i + 1));
      i += 2;
    } else {
      ++i;
    }
  }
}
template <typename F>
void for_each_root_entry(const OperandTape& tape, std::size_t first, F&& f) {
  for_each_root_entry(tape, first, tape.size(), std::forward<F>(f));
}

// Name bytes as text: UTF-8 where valid, each invalid sequence replaced by U+FFFD.
std::string content_name_text(std::string_view bytes);
// The bytes of a name that the object parser turned into text (each byte one character
// U+0000..U+00FF, as UTF-8); characters above U+00FF and invalid bytes are kept as they are.
std::string name_bytes_from_text(std::string_view text);
// The object parser's text of name bytes (each byte the character of the same code point).
std::string name_text_from_bytes(std::string_view bytes);

struct ContentInlineImage {
  // Keys as written (text of the name bytes), values as tokens; a later duplicate key wins.
  std::vector<std::pair<std::string, PSToken>> dict;
  std::vector<std::uint8_t> data;
};

struct ContentToken {
  std::variant<PSToken, Keyword, ContentInlineImage> value;
  bool is_operand() const { return value.index() == 0; }
  bool is_keyword() const { return value.index() == 1; }
  bool is_inline_image() const { return value.index() == 2; }
};

class PDFContentParser {
 public:
  explicit PDFContentParser(std::vector<PdfBytes> streams);

  // What `next_operation` found.
  enum class Step : std::uint8_t { Operator, InlineImage, End };

  // The fast interface of the interpreter: runs to the next operator, inline image or the end.
  // Its operands are the roots of `operands()` (all of them for an operator; for an inline
  // image the tape holds the image dictionary's tokens as roots, see `inline_image_data`).
  // At the end, the tape holds the operands left without an operator.
  Step next_operation();
  const OperandTape& operands() const { return tape_; }
  OperandTape& operands() { return tape_; }
  KeywordTag op_tag() const { return op_tag_; }
  std::string_view op_bytes() const { return op_bytes_; }
  std::uint64_t op_pos() const { return op_pos_; }
  // Bytes the lexer has read so far, re-reads included: the parser's work, for tests.
  std::uint64_t bytes_lexed() const { return lexer_.bytes_lexed(); }
  std::vector<std::uint8_t>& inline_image_data() { return image_data_; }
  // Components of the colour space an inline image names by a resource name (0 when unknown).
  // With it, and for device colour spaces without it, an image with no filter takes the length
  // its dictionary gives, so samples that hold "EI" do not end it early.
  using ColorSpaceLookup = std::function<int(std::string_view name_bytes)>;
  void set_colorspace_lookup(ColorSpaceLookup f) { cs_lookup_ = std::move(f); }
  // Drops the operands (the interpreter does it after each operator and inline image); values
  // still open inside brackets stay.
  void clear_operands() {
    if (contexts_.empty()) {
      tape_.clear();
    } else {
      tape_.drop_roots();
    }
  }

  // The item-by-item interface: the next item with the position of the token that made it.
  std::optional<std::pair<std::uint64_t, ContentToken>> next_with_pos();
  std::optional<ContentToken> next() {
    auto r = next_with_pos();
    if (!r) return std::nullopt;
    return std::move(r->second);
  }

 private:
  struct Context {
    OperandKind kind;  // Array, Dict, or Keyword for a procedure
    std::uint32_t slot;
    std::size_t byte_start;
  };
  void read_inline_image();
  // Bytes of samples the inline image's dictionary gives; none when it does not say.
  std::optional<std::uint64_t> inline_sample_len() const;
  bool read_inline_samples(std::uint64_t len);
  void push_value(const ContentLexToken& tok);
  void close_context(KeywordTag closer);

  SegmentedContentLexer lexer_;
  ContentLexToken lex_token_;
  std::uint64_t pos_ = 0;
  std::uint64_t total_len_ = 0;
  OperandTape tape_;
  std::vector<Context> contexts_;
  std::size_t skip_depth_ = 0;
  bool in_inline_dict_ = false;
  bool done_ = false;
  KeywordTag op_tag_ = KeywordTag::Unknown;
  std::string op_bytes_;
  std::uint64_t op_pos_ = 0;
  std::vector<std::uint8_t> image_data_;
  ColorSpaceLookup cs_lookup_;
  std::deque<std::pair<std::uint64_t, ContentToken>> pending_;
};

}  // namespace quarnel
