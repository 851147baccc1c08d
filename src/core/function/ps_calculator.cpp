/*
 * Compiles the text of a calculator program into a flat list of instructions and runs that list on
 * a small stack of typed values. The compiler reads one token at a time and turns each inner brace
 * block with its `if` or `ifelse` into jumps to instruction indices, so a run needs no recursion.
 * The jumps it emits all lead forward, which is why a run ends. A stack entry carries its kind
 * beside a double, and the operators check depth and kinds before they use an entry. A run changes
 * nothing but its own locals, `out` and `work`.
 */
#include "function/ps_calculator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "limits.hpp"

namespace quarnel {

namespace {

using Op = PsCalculator::Op;
using Instr = PsCalculator::Instr;

struct OpName {
  std::string_view name;
  Op op;
};

// `pop` and `roll` are matched by name in block() and so have no entry here. The lookup is a
// linear scan, so the order of the entries carries no meaning.
constexpr std::array<OpName, 38> kOps = {{
    {"abs", Op::Abs},         {"add", Op::Add},     {"atan", Op::Atan},   {"ceiling", Op::Ceiling},
    {"cos", Op::Cos},         {"cvi", Op::Cvi},     {"cvr", Op::Cvr},     {"div", Op::Div},
    {"exp", Op::Exp},         {"floor", Op::Floor}, {"idiv", Op::Idiv},   {"ln", Op::Ln},
    {"log", Op::Log},         {"mod", Op::Mod},     {"mul", Op::Mul},     {"neg", Op::Neg},
    {"round", Op::Round},     {"sin", Op::Sin},     {"sqrt", Op::Sqrt},   {"sub", Op::Sub},
    {"truncate", Op::Truncate}, {"and", Op::And},   {"bitshift", Op::Bitshift}, {"eq", Op::Eq},
    {"false", Op::False},     {"ge", Op::Ge},       {"gt", Op::Gt},       {"le", Op::Le},
    {"lt", Op::Lt},           {"ne", Op::Ne},       {"not", Op::Not},     {"or", Op::Or},
    {"true", Op::True},       {"xor", Op::Xor},     {"copy", Op::Copy},   {"dup", Op::Dup},
    {"exch", Op::Exch},       {"index", Op::Index},
}};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}
// Braces and the percent sign end a token without a blank before them: `2{` reads as `2`, then
// `{`.
bool is_delim(char c) { return is_space(c) || c == '{' || c == '}' || c == '%'; }

// Recursive descent with one cursor, `pos_`, shared by all nesting levels: an inner block() leaves
// it just past its closing brace, and the outer one reads on from there. The text is borrowed and
// must outlive the compiler.
class Compiler {
 public:
  explicit Compiler(std::string_view text) : s_(text) {}

  // The whole program: one brace block and nothing but blanks after it.
  bool program(std::vector<Instr>& out) {
    if (next() != "{") return false;
    if (!block(out, 1)) return false;
    // next() skips comments as well, so a comment after the last brace is accepted; another token
    // there makes the program invalid.
    return next().empty() && pos_ >= s_.size();
  }

 private:
  // A block's body up to and including its closing brace.
  bool block(std::vector<Instr>& out, std::size_t depth) {
    // The outermost block has depth 1. The bound also limits how deep block() recurses on the C++
    // stack.
    if (depth > limits::kMaxCalculatorNesting) return false;
    for (;;) {
      // Tested before each token, the closing brace included, so a block that returns true holds
      // at most kMaxCalculatorOps instructions.
      if (out.size() > limits::kMaxCalculatorOps) return false;
      const std::string_view t = next();
      if (t.empty()) return false;  // unbalanced
      if (t == "}") return true;
      if (t == "{") {
        // Each branch is compiled into a list of its own, with jump targets counted from 0,
        // because its final position is known only once the word after the braces has been read.
        std::vector<Instr> then_code, else_code;
        if (!block(then_code, depth + 1)) return false;
        std::string_view op = next();
        bool has_else = false;
        if (op == "{") {
          if (!block(else_code, depth + 1)) return false;
          has_else = true;
          op = next();
        }
        // The number of blocks decides the word: two blocks before `if`, or one before `ifelse`,
        // are rejected.
        if (op != (has_else ? "ifelse" : "if")) return false;
        // The jumps added around the branches count towards the bound: JumpIfFalse, and with an
        // else branch also Jump.
        const std::size_t extra = has_else ? 2 : 1;
        if (out.size() + then_code.size() + else_code.size() + extra > limits::kMaxCalculatorOps)
          return false;
        // With one instruction already in `out`, `{1}{2} ifelse` becomes JumpIfFalse at 1, Push 1
        // at 2, Jump at 3 and Push 2 at 4. The first target is 4, the start of the else branch,
        // and the second is 5, just past it. Targets are patched through indices because push_back
        // may move the elements.
        const std::size_t at = out.size();
        out.push_back({Op::JumpIfFalse});
        append(out, then_code);
        if (has_else) {
          const std::size_t jump = out.size();
          out.push_back({Op::Jump});
          out[at].value = static_cast<double>(out.size());
          append(out, else_code);
          out[jump].value = static_cast<double>(out.size());
        } else {
          out[at].value = static_cast<double>(out.size());
        }
        continue;
      }
      Instr in{Op::Push};
      if (number(t, in)) {
        out.push_back(in);
        continue;
      }
      if (t == "pop") {
        out.push_back({Op::Pop});
        continue;
      }
      if (t == "roll") {
        out.push_back({Op::Roll});
        continue;
      }
      bool known = false;
      for (const OpName& o : kOps) {
        if (o.name == t) {
          out.push_back({o.op});
          known = true;
          break;
        }
      }
      if (!known) return false;
    }
  }

  // Jump targets inside a nested block move by where the block lands.
  static void append(std::vector<Instr>& out, const std::vector<Instr>& code) {
    // Taken before the first push, while it is still the index where the block lands: a target of
    // 3 in a block landing at 5 becomes 8.
    const auto base = static_cast<double>(out.size());
    for (Instr in : code) {
      if (in.op == Op::Jump || in.op == Op::JumpIfFalse) in.value += base;
      out.push_back(in);
    }
  }

  static bool number(std::string_view t, Instr& in) {
    if (t.empty() || t.size() > 64) return false;
    const char c = t[0];
    // from_chars also reads words such as `inf` and `nan`; the test of the first character turns
    // those away. `-inf` gets through here and is stopped by the isfinite test below.
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return false;
    // from_chars takes no leading plus sign, so it is cut off first.
    std::string_view body = t[0] == '+' ? t.substr(1) : t;
    // A point or an exponent makes a real, whatever the value: `2.` and `1e3` are reals, `1000` is
    // an integer.
    bool integer = body.find_first_of(".eE") == std::string_view::npos;
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // The whole token has to be used up, so `12abc` is no number; it then fails as an unknown
    // operator.
    if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(v)) return false;
    // An integer past 32 bits is a real in PostScript.
    if (integer && std::fabs(v) > 2147483647.0) integer = false;
    in.value = v;
    in.is_int = integer;
    return true;
  }

  // The next token: "{", "}", or a run of other characters; empty at the end. Comments are
  // skipped.
  std::string_view next() {
    // Loops because blanks and further comments may follow a comment.
    for (;;) {
      while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
      if (pos_ < s_.size() && s_[pos_] == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= s_.size()) return {};
    if (s_[pos_] == '{' || s_[pos_] == '}') return s_.substr(pos_++, 1);
    // The character here is neither blank, brace nor percent sign, so the token holds at least one
    // character. That keeps the empty token as a clear sign of the end.
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_delim(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

enum class Kind : std::uint8_t { Int, Real, Bool };
// A double holds every 32-bit integer exactly, so one field serves all kinds; a Bool is 0 or 1.
struct Val {
  double v;
  Kind k;
};

// Integers stay within 32 bits, as PostScript's do.
std::int64_t as_i32(double v) {
  // The negated test also catches NaN, which gives the minimum, so the cast below sees only values
  // it can represent. The cast cuts towards zero: -3.9 gives -3.
  if (!(v >= -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (v > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// On failure the partly filled code goes away with `calc`; a caller gets a complete program or
// nothing.
std::optional<PsCalculator> PsCalculator::compile(std::string_view text) {
  PsCalculator calc;
  Compiler c(text);
  if (!c.program(calc.code_)) return std::nullopt;
  return calc;
}

// Entries 0 to n - 1 of a fixed array are in use, with the top at n - 1. `pc` is advanced before
// an instruction is carried out, so a jump simply overwrites it, and a target equal to the
// program's length ends the run.
bool PsCalculator::run(std::span<const double> in, std::span<double> out, std::uint64_t& work) const {
  constexpr std::size_t kCap = limits::kMaxCalculatorStack;
  std::array<Val, kCap> st;
  std::size_t n = 0;
  if (in.size() > kCap) return false;
  // Inputs arrive as reals even when they are whole, so a program has to apply `cvi` before using
  // one in `idiv`, `mod` or `bitshift` or as a count for `copy`, `index` or `roll`.
  for (double v : in) st[n++] = {v, Kind::Real};
  auto num2 = [&]() { return n >= 2 && st[n - 1].k != Kind::Bool && st[n - 2].k != Kind::Bool; };
  std::size_t pc = 0;
  std::uint64_t steps = 0;
  while (pc < code_.size()) {
    const Instr& ins = code_[pc++];
    ++steps;
    switch (ins.op) {
      case Op::Push:
        if (n >= kCap) return false;
        st[n++] = {ins.value, ins.is_int ? Kind::Int : Kind::Real};
        break;
      case Op::Jump:
        pc = static_cast<std::size_t>(ins.value);
        break;
      case Op::JumpIfFalse:
        if (n < 1 || st[n - 1].k != Kind::Bool) return false;
        // The condition is popped whether or not the jump is taken, so both branches start at the
        // same depth.
        if (st[--n].v == 0) pc = static_cast<std::size_t>(ins.value);
        break;
      case Op::True:
      case Op::False:
        if (n >= kCap) return false;
        st[n++] = {ins.op == Op::True ? 1.0 : 0.0, Kind::Bool};
        break;
      case Op::Abs: case Op::Neg: case Op::Ceiling: case Op::Floor: case Op::Round:
      case Op::Truncate: case Op::Cvi: case Op::Cvr: case Op::Sqrt: case Op::Sin: case Op::Cos:
      case Op::Ln: case Op::Log: {
        if (n < 1 || st[n - 1].k == Kind::Bool) return false;
        // Works in place on the top entry, so the depth does not change and no overflow test is
        // needed.
        Val& a = st[n - 1];
        switch (ins.op) {
          case Op::Abs: a.v = std::fabs(a.v); break;
          case Op::Neg: a.v = -a.v; break;
          case Op::Ceiling: a.v = std::ceil(a.v); break;
          case Op::Floor: a.v = std::floor(a.v); break;
          // Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. std::round would give -3
          // for the latter.
          case Op::Round: a.v = std::floor(a.v + 0.5); break;
          case Op::Truncate: a.v = std::trunc(a.v); break;
          case Op::Cvi: a = {static_cast<double>(as_i32(a.v)), Kind::Int}; break;
          case Op::Cvr: a.k = Kind::Real; break;
          case Op::Sqrt: a = {a.v < 0 ? 0.0 : std::sqrt(a.v), Kind::Real}; break;
          case Op::Sin: a = {std::sin(a.v * std::numbers::pi / 180), Kind::Real}; break;
          case Op::Cos: a = {std::cos(a.v * std::numbers::pi / 180), Kind::Real}; break;
          // The infinity is caught by the finite test after this switch, so `ln` and `log` of zero
          // or less fail the run.
          case Op::Ln: a = {a.v <= 0 ? -HUGE_VAL : std::log(a.v), Kind::Real}; break;
          case Op::Log: a = {a.v <= 0 ? -HUGE_VAL : std::log10(a.v), Kind::Real}; break;
          default: break;
        }
        // `1 31 bitshift` is the integer -2147483648; its `neg` is 2147483648, past 32 bits, and
        // so goes on as a real.
        if (a.k == Kind::Int && !(std::fabs(a.v) <= 2147483647.0)) a.k = Kind::Real;
        if (!std::isfinite(a.v)) return false;
        break;
      }
      case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Atan: case Op::Exp: {
        if (!num2()) return false;
        // Bound before the pop: once `n` has dropped, n - 2 would name the entry below. The result
        // then overwrites `a`, the new top.
        Val& a = st[n - 2];
        const Val b = st[--n];
        const bool ints = a.k == Kind::Int && b.k == Kind::Int;
        double r = 0;
        switch (ins.op) {
          case Op::Add: r = a.v + b.v; break;
          case Op::Sub: r = a.v - b.v; break;
          case Op::Mul: r = a.v * b.v; break;
          case Op::Div:
            if (b.v == 0) return false;
            r = a.v / b.v;
            break;
          case Op::Atan: {
            if (a.v == 0 && b.v == 0) return false;
            // Degrees from 0 up to 360, with the numerator pushed first: `-1 0 atan` gives -90
            // from atan2 and so 270.
            r = std::atan2(a.v, b.v) * 180 / std::numbers::pi;
            if (r < 0) r += 360;
            break;
          }
          case Op::Exp: r = std::pow(a.v, b.v); break;
          default: break;
        }
        // Also stops results that are no number, such as a negative base raised to a fraction.
        if (!std::isfinite(r)) return false;
        // `2 3 add` stays an integer, `6 3 div` is the real 2, and `2147483647 1 add` becomes a
        // real.
        const bool int_result = ints && (ins.op == Op::Add || ins.op == Op::Sub || ins.op == Op::Mul) &&
                                std::fabs(r) <= 2147483647.0;
        a = {r, int_result ? Kind::Int : Kind::Real};
        break;
      }
      case Op::Idiv: case Op::Mod: {
        if (n < 2 || st[n - 1].k != Kind::Int || st[n - 2].k != Kind::Int) return false;
        const std::int64_t b = as_i32(st[--n].v);
        const std::int64_t a = as_i32(st[n - 1].v);
        if (b == 0) return false;
        // Both truncate towards zero: `-7 2 idiv` gives -3 and `-7 2 mod` gives -1. In 64 bits
        // even -2147483648 divided by -1 does not overflow.
        st[n - 1] = {static_cast<double>(ins.op == Op::Idiv ? a / b : a % b), Kind::Int};
        break;
      }
      case Op::Bitshift: {
        if (n < 2 || st[n - 1].k != Kind::Int || st[n - 2].k != Kind::Int) return false;
        const std::int64_t s = as_i32(st[--n].v);
        // Unsigned, so a right shift fills with zeros: `-1 -28 bitshift` gives 15. Shifts of 32 or
        // more either way, undefined in C++, leave the 0 set below.
        const auto a = static_cast<std::uint32_t>(as_i32(st[n - 1].v));
        std::uint32_t r = 0;
        if (s > 0 && s < 32) r = a << s;
        else if (s < 0 && s > -32) r = a >> -s;
        else if (s == 0) r = a;
        st[n - 1] = {static_cast<double>(static_cast<std::int32_t>(r)), Kind::Int};
        break;
      }
      case Op::And: case Op::Or: case Op::Xor: {
        if (n < 2) return false;
        const Val b = st[--n];
        Val& a = st[n - 1];
        // Two booleans combine logically and two integers bit by bit; a mixed pair, or a real,
        // fails the run.
        if (a.k == Kind::Bool && b.k == Kind::Bool) {
          const bool x = a.v != 0, y = b.v != 0;
          const bool r = ins.op == Op::And ? (x && y) : ins.op == Op::Or ? (x || y) : (x != y);
          a.v = r ? 1 : 0;
        } else if (a.k == Kind::Int && b.k == Kind::Int) {
          const std::int64_t x = as_i32(a.v), y = as_i32(b.v);
          a.v = static_cast<double>(ins.op == Op::And ? (x & y) : ins.op == Op::Or ? (x | y) : (x ^ y));
        } else {
          return false;
        }
        break;
      }
      case Op::Not: {
        if (n < 1) return false;
        Val& a = st[n - 1];
        if (a.k == Kind::Bool) a.v = a.v != 0 ? 0 : 1;
        else if (a.k == Kind::Int) a.v = static_cast<double>(~as_i32(a.v));
        else return false;
        break;
      }
      case Op::Eq: case Op::Ne: case Op::Ge: case Op::Gt: case Op::Le: case Op::Lt: {
        if (n < 2) return false;
        const Val b = st[--n];
        Val& a = st[n - 1];
        const bool eq_kind = ins.op == Op::Eq || ins.op == Op::Ne;
        // A boolean and a number are unequal rather than an error, but they have no order.
        // Integers and reals compare by value, so `1 1.0 eq` is true.
        if ((a.k == Kind::Bool) != (b.k == Kind::Bool)) {
          if (!eq_kind) return false;
          a = {ins.op == Op::Ne ? 1.0 : 0.0, Kind::Bool};
          break;
        }
        if (a.k == Kind::Bool && !eq_kind) return false;
        bool r = false;
        switch (ins.op) {
          case Op::Eq: r = a.v == b.v; break;
          case Op::Ne: r = a.v != b.v; break;
          case Op::Ge: r = a.v >= b.v; break;
          case Op::Gt: r = a.v > b.v; break;
          case Op::Le: r = a.v <= b.v; break;
          case Op::Lt: r = a.v < b.v; break;
          default: break;
        }
        a = {r ? 1.0 : 0.0, Kind::Bool};
        break;
      }
      case Op::Dup:
        if (n < 1 || n >= kCap) return false;
        st[n] = st[n - 1];
        ++n;
        break;
      case Op::Pop:
        if (n < 1) return false;
        --n;
        break;
      case Op::Exch:
        if (n < 2) return false;
        std::swap(st[n - 1], st[n - 2]);
        break;
      case Op::Copy: {
        if (n < 1 || st[n - 1].k != Kind::Int) return false;
        const std::int64_t k = as_i32(st[--n].v);
        if (k < 0 || static_cast<std::size_t>(k) > n || n + static_cast<std::size_t>(k) > kCap) return false;
        // The source ends where the copy begins, so the two never overlap: with 3 entries left and
        // k = 2, entries 1 and 2 go to 3 and 4.
        for (std::size_t i = 0; i < static_cast<std::size_t>(k); ++i) st[n + i] = st[n - static_cast<std::size_t>(k) + i];
        n += static_cast<std::size_t>(k);
        steps += static_cast<std::uint64_t>(k);
        break;
      }
      case Op::Index: {
        if (n < 1 || st[n - 1].k != Kind::Int) return false;
        const std::int64_t k = as_i32(st[n - 1].v);
        if (k < 0 || static_cast<std::size_t>(k) >= n - 1) return false;
        // The result replaces the count, so the depth stays the same. For `a b c 1 index` n is 4
        // and entry 1, b, is read; a count of 0 would read c.
        st[n - 1] = st[n - 2 - static_cast<std::size_t>(k)];
        break;
      }
      case Op::Roll: {
        if (n < 2 || st[n - 1].k != Kind::Int || st[n - 2].k != Kind::Int) return false;
        const std::int64_t j = as_i32(st[n - 1].v);
        const std::int64_t m = as_i32(st[n - 2].v);
        n -= 2;
        if (m < 0 || static_cast<std::size_t>(m) > n) return false;
        if (m == 0) break;
        // Brings the shift into 0..m-1, since C++ keeps the sign of `j`; the case m = 0 has left
        // before this division. `a b c 3 1 roll` gives c a b; with -1 the shift becomes 2 and the
        // result is b c a.
        std::int64_t shift = j % m;
        if (shift < 0) shift += m;
        Val* base = st.data() + n - static_cast<std::size_t>(m);
        std::array<Val, kCap> tmp;
        for (std::int64_t i = 0; i < m; ++i) tmp[static_cast<std::size_t>((i + shift) % m)] = base[i];
        std::memcpy(base, tmp.data(), static_cast<std::size_t>(m) * sizeof(Val));
        // `roll` and `copy` move as many entries as they are told to, so the entries moved count
        // as work too.
        steps += static_cast<std::uint64_t>(m);
        break;
      }
    }
  }
  work += steps;
  if (n < out.size()) return false;
  const std::size_t first = n - out.size();
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A boolean is no result. `out` may already be partly written when this fails.
    if (st[first + i].k == Kind::Bool) return false;
    out[i] = st[first + i].v;
  }
  return true;
}

}  // namespace quarnel
