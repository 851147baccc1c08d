// Settings that steer table extraction: where edges come from, how they are snapped, joined and
// intersected, and how words and cell text are formed. Plain values; the defaults are the
// member initialisers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_types.hpp"

namespace quarnel {

// Whether a page that paints no ruling is still searched for tables.
enum class TableProbePolicy : std::uint8_t { Auto, Always, Never };

// Strategy texts; compared byte for byte.
namespace table_strategy {
inline constexpr std::string_view kLines = "lines";
inline constexpr std::string_view kLinesStrict = "lines_strict";
inline constexpr std::string_view kText = "text";
}  // namespace table_strategy

struct TextSettings {
  double x_tolerance = 3.0;
  double y_tolerance = 3.0;
  std::optional<double> x_tolerance_ratio;
  std::optional<double> y_tolerance_ratio;
  bool keep_blank_chars = false;
  bool use_text_flow = false;
  bool vertical_ttb = true;
  bool horizontal_ltr = true;
  TextDir line_dir = TextDir::Ttb;
  TextDir char_dir = TextDir::Ltr;
  std::optional<TextDir> line_dir_rotated;
  std::optional<TextDir> char_dir_rotated;
  std::string split_at_punctuation;
  bool expand_ligatures = true;
  bool layout = false;

  TextSettings clone() const { return *this; }
};

struct TableSettings {
  TableProbePolicy probe_policy = TableProbePolicy::Auto;
  std::string vertical_strategy{table_strategy::kLines};
  std::string horizontal_strategy{table_strategy::kLines};
  std::vector<ExplicitLine> explicit_vertical_lines;
  std::vector<ExplicitLine> explicit_horizontal_lines;
  double snap_x_tolerance = 3.0;
  double snap_y_tolerance = 3.0;
  double join_x_tolerance = 3.0;
  double join_y_tolerance = 3.0;
  double edge_min_length = 3.0;
  double edge_min_length_prefilter = 1.0;
  std::size_t min_words_vertical = 3;
  std::size_t min_words_horizontal = 1;
  double intersection_x_tolerance = 3.0;
  double intersection_y_tolerance = 3.0;
  TextSettings text_settings;

  // `default` is a keyword; the defaults are a default-constructed value.
  static TableSettings defaults() { return TableSettings{}; }
  // A deep copy: every member owns its data.
  TableSettings clone() const { return *this; }
};

// True when either strategy is exactly "text".
bool uses_text_strategy(const TableSettings& settings);

}  // namespace quarnel
