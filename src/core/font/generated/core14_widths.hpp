// Character widths of the standard 14 fonts, from Adobe's Core 14 AFM files, keyed by
// character (ZapfDingbats by the number N of its glyph name aN). Generated into
// core14_widths.cpp by tools/gen_font_data.py.
#pragma once

#include <cstdint>
#include <span>

namespace quarnel {

struct GlyphWidth {
  char32_t ch;
  std::uint16_t width;  // thousandths of the text-space unit
};

// One set per distinct width table; the oblique variants share their upright widths.
enum class Core14WidthSet : std::uint8_t {
  Courier,
  Helvetica,
  HelveticaBold,
  TimesRoman,
  TimesBold,
  TimesItalic,
  TimesBoldItalic,
  Symbol,
  ZapfDingbats,
};

// Sorted by character.
std::span<const GlyphWidth> core14_widths(Core14WidthSet set);

}  // namespace quarnel
