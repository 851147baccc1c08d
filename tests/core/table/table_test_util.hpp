// Small builders for table-geometry tests.
#pragma once

#include "table/table_types.hpp"

namespace quarnel::testing {

// Callers pass x0 <= x1, otherwise the width turns negative; hedge(10, 20, 50) is 10 wide with top
// and bottom both 50.
inline EdgeObj hedge(double x0, double x1, double y) {
  return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, edge_type::kLine};
}

inline EdgeObj vedge(double x, double top, double bottom) {
  return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, edge_type::kLine};
}

// Corner order is x0, top, x1, bottom, so word(0, 5, 10, 8) is 10 wide and 3 high.
inline WordObj word(double x0, double top, double x1, double bottom) {
  WordObj w;
  w.text = "w";
  w.x0 = x0;
  w.top = top;
  w.x1 = x1;
  w.bottom = bottom;
  w.width = x1 - x0;
  w.height = bottom - top;
  return w;
}

}  // namespace quarnel::testing
