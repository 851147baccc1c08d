/*
 * Decides from the two strategy texts whether words are needed for edges.
 */
#include "table/table_settings.hpp"

namespace quarnel {

bool uses_text_strategy(const TableSettings& settings) {
  return settings.vertical_strategy == table_strategy::kText ||
         settings.horizontal_strategy == table_strategy::kText;
}

}  // namespace quarnel
