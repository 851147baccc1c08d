// LTComponent: the bounding box every boxed layout object carries, in PDF user space (y up),
// and the relations between two boxes that line building reads.
#pragma once

#include <cmath>

#include "utils/geometry.hpp"

namespace quarnel {

struct LTComponent {
  double x0 = kMaxDouble;
  double y0 = kMaxDouble;
  double x1 = -kMaxDouble;
  double y1 = -kMaxDouble;

  constexpr LTComponent() = default;
  constexpr LTComponent(double ax0, double ay0, double ax1, double ay1)
      : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
  constexpr explicit LTComponent(const Rect& r) : x0(r.x0), y0(r.y0), x1(r.x1), y1(r.y1) {}

  constexpr double width() const { return x1 - x0; }
  constexpr double height() const { return y1 - y0; }
  constexpr Rect bbox() const { return {x0, y0, x1, y1}; }
  // A NaN width or height is not empty.
  constexpr bool is_empty() const { return width() <= 0 || height() <= 0; }
  constexpr void unite(const LTComponent& o) { *this = LTComponent(bbox().united(o.bbox())); }

  constexpr bool is_hoverlap(const LTComponent& b) const { return b.x0 <= x1 && x0 <= b.x1; }
  constexpr bool is_voverlap(const LTComponent& b) const { return b.y0 <= y1 && y0 <= b.y1; }
  double hdistance(const LTComponent& b) const {
    return is_hoverlap(b) ? 0.0 : nan_min(std::fabs(x0 - b.x1), std::fabs(x1 - b.x0));
  }
  double vdistance(const LTComponent& b) const {
    return is_voverlap(b) ? 0.0 : nan_min(std::fabs(y0 - b.y1), std::fabs(y1 - b.y0));
  }
  double hoverlap(const LTComponent& b) const {
    return is_hoverlap(b) ? nan_min(std::fabs(x0 - b.x1), std::fabs(x1 - b.x0)) : 0.0;
  }
  double voverlap(const LTComponent& b) const {
    return is_voverlap(b) ? nan_min(std::fabs(y0 - b.y1), std::fabs(y1 - b.y0)) : 0.0;
  }
  friend constexpr bool operator==(const LTComponent&, const LTComponent&) = default;
};

}  // namespace quarnel
