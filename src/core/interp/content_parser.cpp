/*
 * Turns the lexer's tokens into operations: operands gather on a tape until an operator, an inline
 * image or the end of input stops next_operation. The tape is flat: a container's slot is followed
 * by the slots of its contents, text lies in one byte buffer, and the roots are the complete
 * top-level values. Open containers wait in contexts_ until their closer fills in the length.
 * next_operation leaves the operands in place, so its caller must read them and then clear them
 * before the next step. next_with_pos does both and hands out owned tokens one at a time.
 */
#include "interp/content_parser.hpp"

#include <algorithm>
#include <cstring>

#include "limits.hpp"
#include "model/color_space.hpp"
#include "utils/text.hpp"

namespace quarnel {


std::string content_name_text(std::string_view bytes) {
  bool ascii = std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
  if (ascii) return std::string(bytes);
  return utf8_lossy(bytes);
}

// Folds two-byte UTF-8 sequences for U+0080 to U+00FF back into single bytes and copies everything
// else unchanged, which undoes name_text_from_bytes. For example C3 A9 gives (3 << 6) | 0x29 = E9.
std::string name_bytes_from_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c0 = static_cast<std::uint8_t>(text[i]);
    // Only the lead bytes C2 and C3 encode code points that fit in one byte. A lead byte at the
    // end of the text, or without a continuation byte after it, is kept as it is.
    if ((c0 == 0xC2 || c0 == 0xC3) && i + 1 < text.size()) {
      auto c1 = static_cast<std::uint8_t>(text[i + 1]);
      if (c1 >= 0x80 && c1 <= 0xBF) {
        out.push_back(static_cast<char>(((c0 & 0x1F) << 6) | (c1 & 0x3F)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c0));
    ++i;
  }
  return out;
}

// Treats each byte as the code point of the same number, so no byte is lost and
// name_bytes_from_text can restore the input. E9 becomes C0 | 3 = C3, then 80 | 29 = A9.
std::string name_text_from_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// ---- OperandTape ----

void OperandTape::add_root(std::uint32_t index, std::uint64_t pos, std::size_t byte_start) {
  roots_.push_back(index);
  root_pos_.push_back(pos);
  root_byte_start_.push_back(byte_start);
  // Trimming erases from the front and shifts the rest, so it waits until twice the limit has
  // piled up instead of running for each extra operand. next_operation trims again before it
  // returns an operator.
  if (roots_.size() >= 2 * limits::kMaxOperands) trim_to_newest();
}

// Keeps the newest kMaxOperands roots and rebases slot indices and byte offsets to the shortened
// buffers. It must not run while a container is open, because the slot and byte_start held in
// contexts_ are not rebased here.
void OperandTape::trim_to_newest() {
  if (roots_.size() <= limits::kMaxOperands) return;
  const std::size_t drop = roots_.size() - limits::kMaxOperands;
  const std::uint32_t first_slot = roots_[drop];
  const std::size_t first_byte = root_byte_start_[drop];
  // Roots lie in slot order with their contents right behind them, so cutting at the first kept
  // root removes whole values.
  slots_.erase(slots_.begin(), slots_.begin() + first_slot);
  bytes_.erase(0, first_byte);
  // Only these kinds use off as an offset into bytes_. For arrays and dictionaries it is the
  // opener's position in the content and must not shift.
  for (auto& s : slots_) {
    if (s.kind == OperandKind::Name || s.kind == OperandKind::String ||
        s.kind == OperandKind::Keyword)
      s.off -= first_byte;
  }
  roots_.erase(roots_.begin(), roots_.begin() + static_cast<std::ptrdiff_t>(drop));
  root_pos_.erase(root_pos_.begin(), root_pos_.begin() + static_cast<std::ptrdiff_t>(drop));
  root_byte_start_.erase(root_byte_start_.begin(),
                         root_byte_start_.begin() + static_cast<std::ptrdiff_t>(drop));
  for (auto& r : roots_) r -= first_slot;
  for (auto& b : root_byte_start_) b -= first_byte;
}

// Builds an owned copy of the value at this slot, recursing into containers. The depth is bounded
// because next_operation opens at most kMaxNesting levels.
PSToken OperandTape::to_token(std::uint32_t index) const {
  const auto& s = slots_[index];
  switch (s.kind) {
    case OperandKind::Int: return PSToken::make_int(s.integer);
    case OperandKind::Real: return PSToken::make_real(s.real);
    case OperandKind::Bool: return PSToken::make_bool(s.boolean);
    case OperandKind::Name: return PSToken::make_literal(content_name_text(bytes(s)));
    case OperandKind::String: return PSToken::make_string(std::string(bytes(s)));
    case OperandKind::Keyword:
      return PSToken::make_keyword(s.keyword == KeywordTag::Unknown
                                       ? Keyword::unknown(std::string(bytes(s)))
                                       : Keyword(s.keyword));
    case OperandKind::Array: {
      PSTokenArray items;
      // len covers nested slots too, so the walk must step with skip. For [1 [2 3] 4] at slot 0, i
      // takes the values 1, 2 and 5 and stops at 6.
      for (std::uint32_t i = index + 1; i < index + 1 + s.len; i = skip(i)) items.push_back(to_token(i));
      return PSToken::make_array(std::move(items));
    }
    case OperandKind::Dict: {
      PSTokenDict items;
      for_each_dict_entry(*this, index, [&](std::string_view key, std::uint32_t v) {
        std::string k = content_name_text(key);
        // Keys are compared after conversion to text. A repeated key overwrites the value but
        // keeps its first place: A 1, B 2, A 3 gives A 3, B 2.
        for (auto& e : items) {
          if (e.first == k) {
            e.second = to_token(v);
            return;
          }
        }
        items.emplace_back(std::move(k), to_token(v));
      });
      return PSToken::make_dict(std::move(items));
    }
  }
  return PSToken();
}

// ---- PDFContentParser ----

PDFContentParser::PDFContentParser(std::vector<PdfBytes> streams) : lexer_(std::move(streams)) {
  total_len_ = lexer_.total_len();
}

// Copies the token onto the tape, text included, since the token's view dies with the next lexer
// step. It becomes a root only when no container is open; otherwise the enclosing container's
// length will cover it.
void PDFContentParser::push_value(const ContentLexToken& tok) {
  OperandSlot s;
  const std::size_t byte_start = tape_.bytes_.size();
  switch (tok.kind) {
    case ContentLexToken::Kind::Int:
      s.kind = OperandKind::Int;
      s.integer = tok.integer;
      break;
    case ContentLexToken::Kind::Real:
      s.kind = OperandKind::Real;
      s.real = tok.real;
      break;
    case ContentLexToken::Kind::Bool:
      s.kind = OperandKind::Bool;
      s.boolean = tok.boolean;
      break;
    case ContentLexToken::Kind::Name:
    case ContentLexToken::Kind::String:
      s.kind = tok.kind == ContentLexToken::Kind::Name ? OperandKind::Name : OperandKind::String;
      s.off = tape_.push_bytes(tok.text);
      s.len = static_cast<std::uint32_t>(tok.text.size());
      break;
    case ContentLexToken::Kind::Keyword:
      s.kind = OperandKind::Keyword;
      s.keyword = tok.keyword;
      if (tok.keyword == KeywordTag::Unknown) {
        s.off = tape_.push_bytes(tok.text);
        s.len = static_cast<std::uint32_t>(tok.text.size());
      } else {
        // A known keyword stores no text, but its offset must still point into the buffer because
        // trim_to_newest subtracts from it.
        s.off = tape_.bytes_.size();
      }
      break;
  }
  std::uint32_t index = tape_.push_slot(s);
  if (contexts_.empty()) tape_.add_root(index, tok.pos, byte_start);
}

// Closes the innermost container only; outer ones stay open even on a mismatch. In "[1 << /A ] 2
// ]" the first "]" throws away the dictionary, and the second completes the array as [1 2].
void PDFContentParser::close_context(KeywordTag closer) {
  // A closer with nothing open is dropped.
  if (contexts_.empty()) return;
  Context ctx = contexts_.back();
  contexts_.pop_back();
  const bool matches = (closer == KeywordTag::ArrayEnd && ctx.kind == OperandKind::Array) ||
                       (closer == KeywordTag::DictEnd && ctx.kind == OperandKind::Dict) ||
                       (closer == KeywordTag::BraceClose && ctx.kind == OperandKind::Keyword);
  if (!matches) {
    // A mismatched closer discards the innermost open value with everything collected in it.
    tape_.truncate(ctx.slot, ctx.byte_start);
    return;
  }
  auto& slot = tape_.slots_[ctx.slot];
  // A procedure becomes an array.
  slot.kind = ctx.kind == OperandKind::Dict ? OperandKind::Dict : OperandKind::Array;
  // Everything pushed since the opener belongs to this value. With [1 [2 3] 4] at slot 0 there are
  // 6 slots, so the length is 6 - 0 - 1 = 5.
  slot.len = tape_.slot_count() - ctx.slot - 1;
  // The kind must already be final here: add_root may trim, and trimming would shift off in a slot
  // still marked Keyword.
  if (contexts_.empty()) tape_.add_root(ctx.slot, slot.off, ctx.byte_start);
}

// Reads tokens until one ends an operation. Once End has been returned, later calls return it
// again without reading.
PDFContentParser::Step PDFContentParser::next_operation() {
  if (done_) return Step::End;
  for (;;) {
    const auto status = lexer_.lex(lex_token_);
    // Each failure moves the restart point one byte on, so repeated failures still make progress.
    // With "(1 0 m" the unclosed string fails at 0, and reading from 1 yields 1, 0 and m.
    if (status == SegmentedContentLexer::LexStatus::Error) {
      // Unreadable bytes: restart one byte after the end of the last good token.
      pos_ = pos_ + 1;
      lexer_.set_pos(pos_);
      continue;
    }
    if (status == SegmentedContentLexer::LexStatus::End) {
      // Values still open at the end of input are lost.
      if (!contexts_.empty()) {
        tape_.truncate(contexts_.front().slot, contexts_.front().byte_start);
        contexts_.clear();
      }
      skip_depth_ = 0;
      done_ = true;
      // Complete operands with no operator after them stay on the tape, and next_with_pos still
      // hands them out.
      tape_.trim_to_newest();
      return Step::End;
    }
    const ContentLexToken& tok = lex_token_;
    const std::uint64_t p = tok.pos;
    const std::uint64_t prev = pos_;
    pos_ = lexer_.tell();
    // Every token moves the parser on by at least one byte.
    if (pos_ <= prev && prev < total_len_) {
      pos_ = prev + 1;
      lexer_.set_pos(pos_);
    }

    if (tok.kind != ContentLexToken::Kind::Keyword) {
      if (skip_depth_ == 0) push_value(tok);
      continue;
    }
    const KeywordTag kw = tok.keyword;
    const bool opener = kw == KeywordTag::ArrayStart || kw == KeywordTag::DictStart ||
                        kw == KeywordTag::BraceOpen;
    const bool closer = kw == KeywordTag::ArrayEnd || kw == KeywordTag::DictEnd ||
                        kw == KeywordTag::BraceClose;
    if (skip_depth_ > 0) {
      // Inside an opener that was too deep: skipped up to its matching closer.
      if (opener) ++skip_depth_;
      // Only depth is counted here, not the kind of bracket, so "[" followed by ">>" balances,
      // unlike in close_context.
      if (closer) --skip_depth_;
      continue;
    }
    if (opener) {
      if (contexts_.size() >= limits::kMaxNesting) {
        // The value that is too deep is dropped whole, while the containers around it stay open
        // and go on collecting after its closer.
        skip_depth_ = 1;
        continue;
      }
      OperandSlot s;
      // Keyword marks an open procedure, so that close_context can tell "{" from "[" before it
      // turns the slot into an array.
      s.kind = kw == KeywordTag::ArrayStart ? OperandKind::Array
               : kw == KeywordTag::DictStart ? OperandKind::Dict
                                             : OperandKind::Keyword;
      s.off = p;  // the opener's position, used when the value becomes an operand
      std::size_t byte_start = tape_.bytes_.size();
      std::uint32_t index = tape_.push_slot(s);
      contexts_.push_back({s.kind, index, byte_start});
      continue;
    }
    if (closer) {
      close_context(kw);
      continue;
    }
    // Until ID, keywords count as values too, and the entries land on the tape as plain roots with
    // no dictionary slot around them. That is why the image code walks root entries.
    if (kw == KeywordTag::BI) {
      // Operands written before BI are discarded.
      in_inline_dict_ = true;
      clear_operands();
      continue;
    }
    if (kw == KeywordTag::ID && in_inline_dict_) {
      in_inline_dict_ = false;
      op_pos_ = p;
      // With a container still open, trimming would leave contexts_ pointing at the wrong slots.
      if (contexts_.empty()) tape_.trim_to_newest();
      read_inline_image();
      // The image reader moves the lexer's cursor directly. Without this update a later lexing
      // error would restart inside the image data.
      pos_ = lexer_.tell();
      return Step::InlineImage;
    }
    // Image data closed by "~>" leaves its EI to be read as an ordinary keyword, which is dropped
    // here.
    if (kw == KeywordTag::EI) continue;
    // Inside a container or an inline image dictionary, a word is data and does not end the
    // operation.
    if (!contexts_.empty() || in_inline_dict_) {
      push_value(tok);
      continue;
    }
    op_tag_ = kw;
    if (kw == KeywordTag::Unknown) {
      // Copied because the token's text is a view that lasts only until the next lexer step.
      op_bytes_.assign(tok.text);
    } else {
      op_bytes_.clear();
    }
    op_pos_ = p;
    tape_.trim_to_newest();
    return Step::Operator;
  }
}

// Fills image_data_ and leaves the cursor behind the end marker. If no marker turns up, the rest
// of the input becomes the data.
void PDFContentParser::read_inline_image() {
  // The end marker: "~>" for ASCII85 data, else "EI". Only the first filter of a chain counts;
  // "F" is used before "Filter", and a later duplicate key wins as it does in the dictionary.
  std::optional<std::uint32_t> f_value, filter_value;
  for_each_root_entry(tape_, 0, [&](std::string_view key, std::uint32_t v) {
    if (key == "F") f_value = v;
    if (key == "Filter") filter_value = v;
  });
  std::string_view filter;
  if (auto v = f_value ? f_value : filter_value) {
    const auto& s = tape_.slot(*v);
    if (s.kind == OperandKind::Name) {
      filter = tape_.bytes(s);
    } else if (s.kind == OperandKind::Array && s.len > 0 &&
               tape_.slot(*v + 1).kind == OperandKind::Name) {
      // An array's first element sits in the slot right after the array's own.
      filter = tape_.bytes(tape_.slot(*v + 1));
    }
  }
  const bool a85 = filter == "A85" || filter == "ASCII85Decode";
  const char m0 = a85 ? '~' : 'E';
  const char m1 = a85 ? '>' : 'I';

  auto& c = lexer_.cursor();
  image_data_.clear();
  // Raw samples may contain the bytes "EI", so without a filter the length is worked out from the
  // dictionary first. The marker search is used when that length is unknown or no EI follows it.
  if (!f_value && !filter_value) {
    if (auto len = inline_sample_len(); len && read_inline_samples(*len)) return;
  }
  while (c.peek() >= 0 && is_content_whitespace(static_cast<std::uint8_t>(c.peek()))) c.bump();
  // Copies up to each possible marker and accepts it only if white space or the end follows. In
  // "ab EIx EI " the first EI is rejected because of the x, so the data is "ab EIx ". peek_at
  // looks across segments, so a marker split between two streams is found too.
  for (;;) {
    auto s = c.current_slice();
    if (s.empty()) break;
    auto* hit = static_cast<const std::uint8_t*>(std::memchr(s.data(), m0, s.size()));
    std::size_t run = hit ? static_cast<std::size_t>(hit - s.data()) : s.size();
    image_data_.insert(image_data_.end(), s.data(), s.data() + run);
    c.advance(run);
    if (!hit) continue;
    int after = c.peek_at(2);
    if (c.peek_at(1) == m1 &&
        (after < 0 || is_content_whitespace(static_cast<std::uint8_t>(after)))) {
      c.advance(2);
      if (c.peek() >= 0 && is_content_whitespace(static_cast<std::uint8_t>(c.peek()))) c.bump();
      break;
    }
    image_data_.push_back(static_cast<std::uint8_t>(m0));
    c.bump();
  }
  // Line ends before the marker are not counted as data; spaces and other white space stay.
  while (!image_data_.empty() && (image_data_.back() == '\r' || image_data_.back() == '\n'))
    image_data_.pop_back();
}

// Works out the unfiltered data size from the dictionary, taking short and long key names alike. A
// later duplicate replaces an earlier one, even when its value has the wrong type and so unsets
// the entry.
std::optional<std::uint64_t> PDFContentParser::inline_sample_len() const {
  std::optional<std::int64_t> width, height, bpc;
  bool mask = false;
  int components = 0;
  for_each_root_entry(tape_, 0, [&](std::string_view key, std::uint32_t v) {
    const auto& s = tape_.slot(v);
    if (key == "W" || key == "Width") {
      width = s.kind == OperandKind::Int ? std::optional(s.integer) : std::nullopt;
    } else if (key == "H" || key == "Height") {
      height = s.kind == OperandKind::Int ? std::optional(s.integer) : std::nullopt;
    } else if (key == "BPC" || key == "BitsPerComponent") {
      bpc = s.kind == OperandKind::Int ? std::optional(s.integer) : std::nullopt;
    } else if (key == "IM" || key == "ImageMask") {
      mask = s.kind == OperandKind::Bool && s.boolean;
    } else if (key == "CS" || key == "ColorSpace") {
      components = 0;
      std::string_view name;
      if (s.kind == OperandKind::Name) {
        name = tape_.bytes(s);
      } else if (s.kind == OperandKind::Array && s.len > 0 && tape_.slot(v + 1).kind == OperandKind::Name) {
        name = tape_.bytes(tape_.slot(v + 1));
        // Indexed samples are single palette indices, whatever the base colour space is.
        if (name == "I" || name == "Indexed") {
          components = 1;
          return;
        }
        if (s.len != 1) return;  // [/ICCBased ...] and the like: not known here
      }
      if (name == "G" || name == "DeviceGray" || name == "CalGray") {
        components = 1;
      } else if (name == "RGB" || name == "DeviceRGB") {
        components = 3;
      } else if (name == "CMYK" || name == "DeviceCMYK") {
        components = 4;
      } else if (!name.empty() && s.kind == OperandKind::Name && cs_lookup_) {
        components = cs_lookup_(name);
      }
    }
  });
  // An image mask has one bit per pixel regardless of the other entries. Applying this after the
  // walk makes the order of the keys irrelevant.
  if (mask) {
    components = 1;
    bpc = 1;
  }
  if (!width || !height || !bpc) return std::nullopt;
  if (*width > INT32_MAX || *height > INT32_MAX) return std::nullopt;
  return image_sample_bytes(*width, *height, components, *bpc);
}

// The `len` bytes after the white space that ends ID, when "EI" (after optional white space)
// follows them; false, with the cursor where it was, otherwise.
bool PDFContentParser::read_inline_samples(std::uint64_t len) {
  auto& c = lexer_.cursor();
  const std::uint64_t start = c.tell();
  std::uint64_t first = start;
  // Skips a single white-space byte only, because a second one could already be a sample.
  if (c.peek() >= 0 && is_content_whitespace(static_cast<std::uint8_t>(c.peek()))) ++first;
  // Testing len first keeps the subtraction from wrapping. With 100 bytes in total and len 90,
  // first may be at most 10.
  if (len > c.total_len() || first > c.total_len() - len) return false;
  c.set_pos(first + len);
  // A writer may put a line end or two before EI; more white space than this is no such gap.
  for (int i = 0; i < 4 && c.peek() >= 0 && is_content_whitespace(static_cast<std::uint8_t>(c.peek())); ++i)
    c.bump();
  const int after = c.peek_at(2);
  if (c.peek() != 'E' || c.peek_at(1) != 'I' ||
      !(after < 0 || is_content_whitespace(static_cast<std::uint8_t>(after)))) {
    c.set_pos(start);
    return false;
  }
  const std::uint64_t end = c.tell() + 2;
  // Copying starts only once EI is confirmed, so a failed attempt adds nothing to image_data_
  // before the marker search. The loop goes slice by slice because the samples may span several
  // streams.
  c.set_pos(first);
  image_data_.reserve(static_cast<std::size_t>(len));
  std::uint64_t left = len;
  while (left > 0) {
    auto sl = c.current_slice();
    if (sl.empty()) break;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sl.size()));
    image_data_.insert(image_data_.end(), sl.data(), sl.data() + n);
    c.advance(n);
    left -= n;
  }
  c.set_pos(end);
  if (c.peek() >= 0 && is_content_whitespace(static_cast<std::uint8_t>(c.peek()))) c.bump();
  return true;
}

// Queues the items of one operation and returns them one per call: "1 0 m" takes three calls, each
// with its own position. An inline image is a single item at the position of ID.
std::optional<std::pair<std::uint64_t, ContentToken>> PDFContentParser::next_with_pos() {
  if (pending_.empty()) {
    if (done_) return std::nullopt;
    Step step = next_operation();
    if (step == Step::InlineImage) {
      ContentInlineImage image;
      for_each_root_entry(tape_, 0, [&](std::string_view key, std::uint32_t v) {
        std::string k = content_name_text(key);
        for (auto& e : image.dict) {
          if (e.first == k) {
            e.second = tape_.to_token(v);
            return;
          }
        }
        image.dict.emplace_back(std::move(k), tape_.to_token(v));
      });
      image.data = std::move(image_data_);
      image_data_ = {};
      pending_.emplace_back(op_pos_, ContentToken{std::move(image)});
    } else {
      for (std::size_t i = 0; i < tape_.size(); ++i)
        pending_.emplace_back(tape_.root_pos(i), ContentToken{tape_.to_token(tape_.root(i))});
      if (step == Step::Operator) {
        Keyword k = op_tag_ == KeywordTag::Unknown ? Keyword::unknown(op_bytes_) : Keyword(op_tag_);
        pending_.emplace_back(op_pos_, ContentToken{std::move(k)});
      }
    }
    clear_operands();
    // An operator or image always queues something, so an empty queue here means the end of input
    // with no operands left over.
    if (pending_.empty()) return std::nullopt;
  }
  auto item = std::move(pending_.front());
  pending_.pop_front();
  return item;
}

}  // namespace quarnel
