// Metrics of the standard 14 fonts and their common aliases (Arial, CourierNew,
// TimesNewRoman), for fonts that carry no widths of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "font/generated/core14_widths.hpp"

namespace quarnel {

struct FontMetrics {
  double ascent = 0;
  double descent = 0;
  // Character widths in thousandths of the text-space unit, sorted by character.
  std::span<const GlyphWidth> widths;

  std::optional<std::uint32_t> width(char32_t ch) const;
};

using FontMetricsTable = std::unordered_map<std::string_view, FontMetrics>;

// FONT_METRICS: the 26 names, built on first use (safe under concurrent first use).
const FontMetricsTable& font_metrics_table();

// Exact, case-sensitive lookup; no subset prefix or style suffix is interpreted.
const FontMetrics* get_font_metrics(std::string_view name);

}  // namespace quarnel
