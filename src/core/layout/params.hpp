// Layout parameters: the tolerances of layout analysis. A plain value; every holder keeps its
// own copy.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quarnel {

struct LAParams {
  double line_overlap = 0.5;
  double char_margin = 2.0;
  double line_margin = 0.5;
  double word_margin = 0.1;
  std::optional<double> boxes_flow = 0.5;  // absent: no reading-order hierarchy
  bool detect_vertical = false;
  bool all_texts = false;

  // Checks boxes_flow only (-1 to +1, not NaN); the error is the refusal message. Margins and
  // overlaps are used as given, negative or zero included.
  static std::expected<LAParams, std::string> create(double line_overlap, double char_margin,
                                                     double line_margin, double word_margin,
                                                     std::optional<double> boxes_flow,
                                                     bool detect_vertical, bool all_texts);
};

}  // namespace quarnel
