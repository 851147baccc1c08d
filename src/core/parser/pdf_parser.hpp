// PDFParser: turns tokens into PDF objects (ISO 32000-1, 7.3), recognising indirect references
// ("n g R"), arrays and dictionaries. The document uses it to read objects at file offsets,
// inside object streams and in trailers.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "model/object.hpp"
#include "parser/ps_lexer.hpp"

namespace quarnel {

class PDFParser {
 public:
  // Parses bytes owned by the caller (a non-owning view) from offset 0.
  static PDFParser new_borrowed(std::span<const std::uint8_t> bytes);
  // Parses a shared buffer without copying.
  static PDFParser new_shared(PdfBytes buffer);
  // Copies the bytes into a new shared buffer first.
  static PDFParser from_bytes(std::span<const std::uint8_t> bytes);
  static PDFParser from_bytes(std::string_view bytes);

  // The next object; UnexpectedEof at the end of input. Nesting deeper than the limit fails
  // with TokenError "nesting too deep". When it throws (memory running out), the input goes
  // back to where the object began, so the next call reads the same object.
  Result<PDFObject> parse_object();
  // As parse_object, except that in a dictionary an entry whose value cannot be read (a number
  // past the 64-bit range, nesting past the limit) is left out instead of failing the whole
  // object. For objects whose loss would cost far more than the value: a page.
  Result<PDFObject> parse_object_leaving_out_bad_entries();
  void push_back(PSToken token) {
    lookahead_.push_back(PositionedToken{kPushedBack, std::move(token)});
  }
  // The lexer's offset; pushed-back tokens are not accounted for.
  std::size_t tell() const { return base_.tell(); }
  void set_pos(std::size_t p) { base_.set_pos(p); }
  std::span<const std::uint8_t> remaining() const { return base_.remaining(); }
  PSBaseParser& lexer() { return base_; }

 private:
  explicit PDFParser(PSBaseParser base) : base_(std::move(base)) {}
  // The position of a token the caller pushed back, which cannot be read again from the input.
  static constexpr std::size_t kPushedBack = static_cast<std::size_t>(-1);
  // Runs one whole parse; when it throws, the tokens it took are put back.
  template <typename Parse>
  Result<PDFObject> whole(Parse parse);
  Result<std::optional<PositionedToken>> take_positioned();
  Result<std::optional<PSToken>> take_token();
  Result<PDFObject> token_to_object(PSToken token, std::size_t depth);
  Result<PDFObject> parse_object_at_depth(std::size_t depth);
  Result<PDFObject> parse_array(std::size_t depth);
  Result<PDFObject> parse_dict(std::size_t depth);
  // Reads the integer `n` of an array and the plain integers after it straight into `items`,
  // ending at the first token that is not one, which is left to be read next.
  void take_int_run(PDFArray& items, std::int64_t n);
  Result<PDFObject> leave_out_bad_entries();
  // Skips one value from `pos` on: a token, or an opener with everything up to its closer.
  void skip_value(std::size_t pos);
  // Skips the rest of a value whose opener was just read.
  void skip_nested_rest();
  // Skips tokens until `depth` open levels are closed (0: one whole value).
  void skip_tokens(std::size_t depth);

  PSBaseParser base_;
  // Tokens read ahead, the next one last. Read from the input they stand in order, the last one
  // first, up to the lexer's position.
  std::vector<PositionedToken> lookahead_;
};

}  // namespace quarnel
