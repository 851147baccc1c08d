// PSBaseParser: the byte-level lexer of PDF and PostScript syntax (ISO 32000-1, 7.2 and 7.3).
// Every token comes with the byte offset at which it starts. The lexer never modifies its
// input; it never stops on odd bytes (every byte sequence becomes some token) and reports only
// unterminated strings and unreadable numbers as errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/pdf_error.hpp"
#include "parser/ps_token.hpp"
#include "utils/pdf_bytes.hpp"

namespace quarnel {

// Byte classes shared by every scanner of PDF syntax.
bool is_pdf_whitespace(std::uint8_t b);  // NUL TAB LF FF CR SP (not VT)
bool is_pdf_delimiter(std::uint8_t b);   // whitespace plus % ( ) / < > [ ] { }

// Each byte becomes the character of the same code point (U+0000..U+00FF), as UTF-8 text.
std::string name_from_bytes(std::string_view bytes);
void append_name_from_bytes(std::string& out, std::string_view bytes);

struct HexStringResult {
  std::string bytes;
  std::size_t next_pos = 0;  // where lexing continues
};
// Decodes the hexadecimal string whose "<" is at `start`; UnexpectedEof if unterminated.
Result<HexStringResult> decode_hex_string(std::span<const std::uint8_t> data, std::size_t start);

class PSBaseParser {
 public:
  // Copies the bytes into a new shared buffer.
  static PSBaseParser from_bytes(std::span<const std::uint8_t> bytes);
  static PSBaseParser from_bytes(std::string_view bytes);
  // Lexes a shared buffer without copying.
  static PSBaseParser new_shared(PdfBytes buffer);
  // Lexes bytes owned by the caller, which must outlive the lexer.
  static PSBaseParser borrowed(std::span<const std::uint8_t> bytes);

  // Nothing at the end of input; otherwise the token with its start offset, or an error. When
  // making the token throws (memory running out), the position is where the call began, so the
  // next call reads the same token.
  Result<std::optional<PositionedToken>> next_token();
  // How many numbers stand one after another from the position on, each as next_token reads
  // it, up to the first token that is no number, is one that next_token reads by decimal
  // conversion or fails on, or is an integer past what a double holds exactly; `stop` is where
  // that token begins, or the end of input. The position does not move. A long array of numbers
  // is counted, then read, at the cost of its bytes, without a token for each.
  std::size_t count_numbers(std::size_t& stop) const;
  // Reads the next values.size() numbers, which count_numbers found there, as doubles, setting
  // bit i % 64 of ints[i / 64] (zero on entry) for each integer; the position moves past them.
  void read_numbers(std::span<double> values, std::span<std::uint64_t> ints);

  std::size_t tell() const { return pos_; }
  std::size_t token_pos() const { return token_pos_; }
  void set_pos(std::size_t p) {
    pos_ = p;
    token_pos_ = p;
  }
  std::span<const std::uint8_t> remaining() const;
  std::span<const std::uint8_t> data() const { return view_; }
  // The shared buffer behind the input (empty for borrowed input).
  const PdfBytes& shared() const { return owner_; }

 private:
  PSBaseParser(PdfBytes owner, std::span<const std::uint8_t> view)
      : owner_(std::move(owner)), view_(view) {}

  // Each reader starts at `pos_` (the token's first byte) and builds the finished result in
  // place, so that a token is moved once on its way out.
  using TokenResult = Result<std::optional<PositionedToken>>;
  TokenResult lex_next();
  TokenResult lex_literal_string();
  TokenResult lex_hex_string();
  TokenResult lex_name();
  TokenResult lex_number();
  TokenResult lex_keyword();

  PdfBytes owner_;
  std::span<const std::uint8_t> view_;
  std::size_t pos_ = 0;
  std::size_t token_pos_ = 0;
};

}  // namespace quarnel
