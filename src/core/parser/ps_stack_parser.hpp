// PSStackParser: assembles PostScript-style arrays, dictionaries and procedures from tokens and
// hands out complete top-level values with their offsets. It never fails on structure:
// mismatched closers are dropped and unterminated composites are lost at the end of input.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser/ps_lexer.hpp"

namespace quarnel {

class PSStackParser {
 public:
  static PSStackParser from_bytes(std::span<const std::uint8_t> bytes);
  static PSStackParser from_bytes(std::string_view bytes);
  static PSStackParser new_shared(PdfBytes buffer);

  // Nothing at the end of input; otherwise the next complete value, or a lexer error. When it
  // throws (memory running out), the value being assembled is dropped and the input goes back
  // to its first token, so the next call assembles it again from the start.
  Result<std::optional<PositionedToken>> next_object();

 private:
  explicit PSStackParser(PSBaseParser base) : base_(std::move(base)), rest_pos_(base_.tell()) {}
  struct Context {
    std::size_t pos;
    char type;  // 'a' array, 'd' dict, 'p' proc
    std::vector<PositionedToken> saved;
  };
  PSBaseParser base_;
  std::vector<PositionedToken> stack_;
  std::vector<Context> context_;
  std::vector<PositionedToken> results_;  // consumed from results_head_
  std::size_t results_head_ = 0;
  // Openers past the nesting limit are skipped together with everything up to their closer;
  // this holds the types ('a', 'd', 'p') of the skipped composites still open.
  std::vector<char> skipping_;
  // Where the input stood when no composite was open: the first token of the value a call
  // assembles.
  std::size_t rest_pos_;

  Result<std::optional<PositionedToken>> assemble_next();
  void open_context(std::size_t pos, char type);
  bool close_context(char type);
  void skip_token(const PSToken& token);
};

}  // namespace quarnel
