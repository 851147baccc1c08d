// PSToken: a value of PostScript/PDF syntax as the lexer and the stack parser deliver it.
// The lexer produces Int, Real, Bool, Literal, Keyword and String; Array and Dict are built by
// PSStackParser. Tokens are plain values; copying one is a deep copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "parser/keyword.hpp"

namespace quarnel {

class PSToken;
using PSTokenArray = std::vector<PSToken>;
// Name text to token; keys are unique (a later pair replaced the earlier value when built).
using PSTokenDict = std::vector<std::pair<std::string, PSToken>>;

class PSToken {
 public:
  enum class Type : std::uint8_t { Int, Real, Bool, Literal, Keyword, String, Array, Dict };

  PSToken() = default;  // Int 0
  static PSToken make_int(std::int64_t v) { return PSToken(std::in_place_index<0>, v); }
  static PSToken make_real(double v) { return PSToken(std::in_place_index<1>, v); }
  static PSToken make_bool(bool v) { return PSToken(std::in_place_index<2>, v); }
  static PSToken make_literal(std::string name) {
    return PSToken(std::in_place_index<3>, std::move(name));
  }
  static PSToken make_keyword(quarnel::Keyword k) {
    return PSToken(std::in_place_index<4>, std::move(k));
  }
  static PSToken make_string(std::string bytes) {
    return PSToken(std::in_place_index<5>, std::move(bytes));
  }
  // Copy the bytes straight into the token (no intermediate string to move).
  static PSToken make_literal_copy(std::string_view name) {
    return PSToken(std::in_place_index<3>, name);
  }
  static PSToken make_string_copy(std::string_view bytes) {
    return PSToken(std::in_place_index<5>, bytes);
  }
  static PSToken make_array(PSTokenArray items) {
    return PSToken(std::in_place_index<6>, std::move(items));
  }
  static PSToken make_dict(PSTokenDict items) {
    return PSToken(std::in_place_index<7>, std::move(items));
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  const std::int64_t* if_int() const { return std::get_if<0>(&v_); }
  const double* if_real() const { return std::get_if<1>(&v_); }
  const bool* if_bool() const { return std::get_if<2>(&v_); }
  const std::string* if_literal() const {
    auto* p = std::get_if<3>(&v_);
    return p ? &p->name : nullptr;
  }
  const quarnel::Keyword* if_keyword() const { return std::get_if<4>(&v_); }
  const std::string* if_string() const {
    auto* p = std::get_if<5>(&v_);
    return p ? &p->bytes : nullptr;
  }
  const PSTokenArray* if_array() const { return std::get_if<6>(&v_); }
  const PSTokenDict* if_dict() const { return std::get_if<7>(&v_); }
  // Mutable payloads, so that consumers can move text and items out instead of copying.
  std::string* if_literal() {
    auto* p = std::get_if<3>(&v_);
    return p ? &p->name : nullptr;
  }
  std::string* if_string() {
    auto* p = std::get_if<5>(&v_);
    return p ? &p->bytes : nullptr;
  }
  PSTokenArray* if_array() { return std::get_if<6>(&v_); }
  PSTokenDict* if_dict() { return std::get_if<7>(&v_); }
  bool is_keyword(KeywordTag tag) const {
    auto* k = if_keyword();
    return k && k->tag() == tag;
  }

  // Same variant and equal payloads (reals compare as floats).
  friend bool operator==(const PSToken& a, const PSToken& b);

 private:
  struct LiteralName {
    explicit LiteralName(std::string&& n) : name(std::move(n)) {}
    explicit LiteralName(std::string_view n) : name(n) {}
    std::string name;
    friend bool operator==(const LiteralName&, const LiteralName&) = default;
  };
  struct StringBytes {
    explicit StringBytes(std::string&& b) : bytes(std::move(b)) {}
    explicit StringBytes(std::string_view b) : bytes(b) {}
    std::string bytes;
    friend bool operator==(const StringBytes&, const StringBytes&) = default;
  };
  using Value = std::variant<std::int64_t, double, bool, LiteralName, quarnel::Keyword, StringBytes,
                             PSTokenArray, PSTokenDict>;
  // Builds the payload in place: the lexer makes tens of millions of tokens a second, and
  // every variant move on the way costs.
  template <std::size_t I, typename... Args>
  explicit PSToken(std::in_place_index_t<I> index, Args&&... args)
      : v_(index, std::forward<Args>(args)...) {}
  Value v_;
};

// A token with the byte offset at which it starts.
struct PositionedToken {
  std::size_t pos = 0;
  PSToken token;
};

}  // namespace quarnel
