// Whether two characters, the earlier and the next one drawn, belong on one line: side by side
// (halign) or, with detect_vertical, one above the other (valign). Line building and the reading
// direction of runs ask the same question.
#pragma once

#include "layout/params.hpp"
#include "layout/types/component.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

inline bool halign(const LAParams& p, const LTComponent& a, const LTComponent& b) {
  return a.is_voverlap(b) && a.voverlap(b) > nan_min(a.height(), b.height()) * p.line_overlap &&
         a.hdistance(b) < nan_max(a.width(), b.width()) * p.char_margin;
}

inline bool valign(const LAParams& p, const LTComponent& a, const LTComponent& b) {
  return p.detect_vertical && a.is_hoverlap(b) &&
         a.hoverlap(b) > nan_min(a.width(), b.width()) * p.line_overlap &&
         a.vdistance(b) < nan_max(a.height(), b.height()) * p.char_margin;
}

}  // namespace quarnel
