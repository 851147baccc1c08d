// Operand access for the operator handlers: the operands of one operator, taken from the end
// (the last operand written first). A taken operand is gone even when its type is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "interp/content_parser.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

class Operands {
 public:
  explicit Operands(const OperandTape& tape) : tape_(&tape), n_(tape.size()) {}
  // The `count` root operands of `tape` from root `first` on (one step of a kept form).
  Operands(const OperandTape& tape, std::size_t first, std::size_t count)
      : tape_(&tape), first_(first), n_(count) {}

  std::size_t size() const { return n_; }
  const OperandTape& tape() const { return *tape_; }
  // Slot index of root operand i (0 the oldest), for handlers that read without taking.
  std::uint32_t at(std::size_t i) const { return tape_->root(first_ + i); }

  // Takes the last operand; nullopt when none is left.
  std::optional<std::uint32_t> pop() {
    if (n_ == 0) return std::nullopt;
    return tape_->root(first_ + --n_);
  }
  std::optional<double> pop_number() {
    auto i = pop();
    if (!i) return std::nullopt;
    return number(*i);
  }
  // Int: its low 32 bits; Real: truncated toward zero and saturated, NaN giving 0.
  std::optional<std::int32_t> pop_int();
  // A name's bytes, or a keyword's bytes when they are valid UTF-8.
  std::optional<std::string_view> pop_name();
  std::optional<std::string_view> pop_string() {
    auto i = pop();
    if (!i) return std::nullopt;
    const auto& s = tape_->slot(*i);
    if (s.kind != OperandKind::String) return std::nullopt;
    return tape_->bytes(s);
  }
  // Slot index of an Array operand.
  std::optional<std::uint32_t> pop_array_slot() {
    auto i = pop();
    if (!i || tape_->slot(*i).kind != OperandKind::Array) return std::nullopt;
    return *i;
  }
  std::optional<Point> pop_point() {
    if (n_ < 2) return std::nullopt;
    auto y = pop_number();
    if (!y) return std::nullopt;
    auto x = pop_number();
    if (!x) return std::nullopt;
    return Point{*x, *y};
  }
  std::optional<Matrix> pop_matrix() {
    if (n_ < 6) return std::nullopt;
    double v[6];
    for (int k = 5; k >= 0; --k) {
      auto x = pop_number();
      if (!x) return std::nullopt;
      v[k] = *x;
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  // Counted take: a number, or 0.0 for anything else.
  double take_number_or_zero() { return pop_number().value_or(0.0); }

  std::optional<double> number(std::uint32_t slot) const {
    const auto& s = tape_->slot(slot);
    if (s.kind == OperandKind::Int) return static_cast<double>(s.integer);
    if (s.kind == OperandKind::Real) return s.real;
    return std::nullopt;
  }

 private:
  const OperandTape* tape_;
  std::size_t first_ = 0;
  std::size_t n_;
};

}  // namespace quarnel
