// Orders and equalities of doubles shared by the table geometry code.
//
// Table extraction sorts and groups by coordinates that come straight from content streams, so
// NaN and -0.0 reach these functions. Every sort here needs a strict weak ordering to stay well
// defined; NaN is therefore placed after every number and all NaNs are equal to one another.
// For NaN-free input this is the ordinary ascending order. Point and position maps use the same
// equality: -0.0 equals 0.0, every NaN equals every other NaN.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

namespace quarnel {

// Ascending, NaN after every number, all NaNs equal.
constexpr bool less_nan_last(double a, double b) {
  if (a != a) return false;  // NaN is never less
  if (b != b) return true;   // a number is less than NaN
  return a < b;
}

// Equality of the order above: ordinary equality, and NaN equals NaN.
constexpr bool ordered_eq(double a, double b) {
  return a == b || (a != a && b != b);
}

// Hash consistent with ordered_eq: -0.0 and 0.0 hash alike, so do all NaNs.
inline std::size_t ordered_hash(double x) {
  std::uint64_t bits;
  if (x != x) {
    bits = 0x7ff8000000000000ULL;
  } else if (x == 0.0) {
    bits = 0;
  } else {
    bits = std::bit_cast<std::uint64_t>(x);
  }
  // A 64-bit mix (splitmix finaliser): the raw bits of nearby coordinates differ only in the low
  // mantissa bits, which a plain identity hash spreads badly.
  bits ^= bits >> 30;
  bits *= 0xbf58476d1ce4e5b9ULL;
  bits ^= bits >> 27;
  bits *= 0x94d049bb133111ebULL;
  bits ^= bits >> 31;
  return static_cast<std::size_t>(bits);
}

// A double as a hash-map key with the equality above.
struct KeyF64 {
  double value = 0.0;
  friend bool operator==(KeyF64 a, KeyF64 b) { return ordered_eq(a.value, b.value); }
};

constexpr KeyF64 key_f64(double x) {
  return KeyF64{x};
}

struct KeyF64Hash {
  std::size_t operator()(KeyF64 k) const { return ordered_hash(k.value); }
};

// Minimum and maximum that ignore a NaN operand (a NaN loses against any number).
inline double min_ignore_nan(double a, double b) {
  return std::fmin(a, b);
}
inline double max_ignore_nan(double a, double b) {
  return std::fmax(a, b);
}

static_assert(sizeof(std::size_t) == 8, "the saturating conversions assume a 64-bit size_t");

// Saturating conversion of a double to an unsigned machine word: negative or NaN gives 0, too
// large gives the largest value.
inline std::size_t saturating_to_size(double x) {
  if (!(x > 0.0)) return 0;
  // 2^64 is exactly representable; anything at or above it saturates.
  constexpr double kLimit = 18446744073709551616.0;
  if (x >= kLimit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

// Saturating conversion to a signed machine word; NaN gives 0.
inline std::int64_t saturating_to_i64(double x) {
  if (x != x) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (x >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (x < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace quarnel
