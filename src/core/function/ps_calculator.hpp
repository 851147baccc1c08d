// The PostScript calculator of PDF functions (type 4): a program in braces of numbers,
// arithmetic, comparison, stack operators and `if`/`ifelse` over nested braces, with no loops, so
// one run executes at most as many operators as the program holds. The program length, the
// nesting of braces and the operand stack are bounded (limits.hpp).
//
// A compiled program is immutable; runs on several threads at once are safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel {

class PsCalculator {
 public:
  // Nothing when the text is not a well-formed program (an unknown operator, unbalanced braces,
  // a brace block not followed by if/ifelse, past the length or nesting bound).
  static std::optional<PsCalculator> compile(std::string_view text);

  // Pushes `in`, runs the program and copies the top `out.size()` stack entries (deepest first)
  // to `out`. False on a run-time error (stack underflow or overflow, an operand of the wrong
  // type, too few results). `work` is raised by the operators executed.
  bool run(std::span<const double> in, std::span<double> out, std::uint64_t& work) const;

  std::size_t size() const { return code_.size(); }

  enum class Op : std::uint8_t {
    Push, Jump, JumpIfFalse,  // Jump targets are instruction indices
    Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round,
    Sin, Sqrt, Sub, Truncate, And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor,
    Copy, Dup, Exch, Index, Pop, Roll,
  };
  struct Instr {
    Op op;
    bool is_int = false;  // Push: the value is an integer
    double value = 0;     // Push: the value; jumps: the target
  };

 private:
  std::vector<Instr> code_;
};

}  // namespace quarnel
