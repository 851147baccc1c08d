// Geometry value types of PDF user space: points, rectangles (x0, y0, x1, y1) and affine
// matrices (a, b, c, d, e, f) as ISO 32000-1 section 8.3.3 writes them. All are trivially
// copyable. Where a transform is fused (one rounding), std::fma is called explicitly so that
// results never depend on the compiler contracting a*b+c.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quarnel {

inline constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Minimum and maximum that ignore a NaN operand (they return the other one).
constexpr double nan_min(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}
constexpr double nan_max(double a, double b) {
  if (a != a) return b;
  if (b != b) return a;
  return b > a ? b : a;
}

// Key whose signed order is the total order of doubles:
// -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
constexpr std::int64_t f64_total_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
  return bits;
}

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  // The empty bounding box every union starts from.
  static constexpr Rect empty() { return {kMaxDouble, kMaxDouble, -kMaxDouble, -kMaxDouble}; }

  constexpr double width() const { return x1 - x0; }
  constexpr double height() const { return y1 - y0; }
  // NaN-ignoring union, coordinate by coordinate.
  constexpr Rect united(const Rect& o) const {
    return {nan_min(x0, o.x0), nan_min(y0, o.y0), nan_max(x1, o.x1), nan_max(y1, o.y1)};
  }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Matrix {
  double a = 1.0;
  double b = 0.0;
  double c = 0.0;
  double d = 1.0;
  double e = 0.0;
  double f = 0.0;
  friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
};

inline constexpr Matrix kIdentityMatrix{};

// m1 followed by m0 (m1 x m0).
constexpr Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
  return {std::fma(m1.a, m0.a, m1.b * m0.c),        std::fma(m1.a, m0.b, m1.b * m0.d),
          std::fma(m1.c, m0.a, m1.d * m0.c),        std::fma(m1.c, m0.b, m1.d * m0.d),
          std::fma(m1.e, m0.a, m1.f * m0.c) + m0.e, std::fma(m1.e, m0.b, m1.f * m0.d) + m0.f};
}

// Always inlined: a caller compiled for fused multiply-add then does these in instructions.
[[gnu::always_inline]] constexpr Point apply_matrix_pt(const Matrix& m, Point p) {
  return {std::fma(m.a, p.x, m.c * p.y) + m.e, std::fma(m.b, p.x, m.d * p.y) + m.f};
}

// Bounding box of the four transformed corners.
[[gnu::always_inline]] constexpr Rect apply_matrix_rect(const Matrix& m, const Rect& r) {
  const Point p[4] = {apply_matrix_pt(m, {r.x0, r.y0}), apply_matrix_pt(m, {r.x1, r.y0}),
                      apply_matrix_pt(m, {r.x0, r.y1}), apply_matrix_pt(m, {r.x1, r.y1})};
  Rect out = {p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 4; ++i) {
    out.x0 = nan_min(out.x0, p[i].x);
    out.y0 = nan_min(out.y0, p[i].y);
    out.x1 = nan_max(out.x1, p[i].x);
    out.y1 = nan_max(out.y1, p[i].y);
  }
  return out;
}

}  // namespace quarnel
