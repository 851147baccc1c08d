/*
 * Fills the layout parameters after a single range check and returns either them or an error text.
 */
#include "layout/params.hpp"

namespace quarnel {

std::expected<LAParams, std::string> LAParams::create(double line_overlap, double char_margin,
                                                      double line_margin, double word_margin,
                                                      std::optional<double> boxes_flow,
                                                      bool detect_vertical, bool all_texts) {
  // The negated range also refuses NaN, for which both comparisons are false; an absent value
  // skips the check.
  if (boxes_flow && !(*boxes_flow >= -1.0 && *boxes_flow <= 1.0))
    return std::unexpected(std::string("boxes_flow should be None, or a number between -1 and +1"));
  return LAParams{line_overlap, char_margin,     line_margin, word_margin,
                  boxes_flow,   detect_vertical, all_texts};
}

}  // namespace quarnel
