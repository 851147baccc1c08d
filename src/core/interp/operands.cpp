/*
 * Takes integer and name operands off the end of the operand list, refusing a slot of the wrong
 * kind with nullopt after it has already been taken.
 */
#include "interp/operands.hpp"

#include <cmath>
#include <limits>

namespace quarnel {

namespace {

// Valid UTF-8 is exactly what the lossy conversion leaves unchanged.
bool valid_utf8(std::string_view s) { return content_name_text(s) == s; }

}  // namespace

std::optional<std::int32_t> Operands::pop_int() {
  auto i = pop();
  if (!i) return std::nullopt;
  const auto& s = tape_->slot(*i);
  // The unsigned casts drop the high bits without a range error, so 4294967297 gives 1.
  if (s.kind == OperandKind::Int)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.integer)));
  if (s.kind == OperandKind::Real) {
    double v = s.real;
    // These tests must precede the cast: converting NaN or an out-of-range double to an integer is
    // undefined. In range, -2.7 gives -2.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

std::optional<std::string_view> Operands::pop_name() {
  auto i = pop();
  if (!i) return std::nullopt;
  const auto& s = tape_->slot(*i);
  if (s.kind == OperandKind::Name) return tape_->bytes(s);
  if (s.kind == OperandKind::Keyword) {
    std::string_view w =
        s.keyword == KeywordTag::Unknown ? tape_->bytes(s) : keyword_written_form(s.keyword);
    if (valid_utf8(w)) return w;
  }
  return std::nullopt;
}

}  // namespace quarnel
