/*
 * Gives the ascent, descent and character widths of a standard font from its exact name.
 * build_table runs once, on the first call of font_metrics_table, and get_font_metrics looks names
 * up in its result. Aliases get copies of one FontMetrics, but the width data behind the span is
 * not copied.
 */
#include "font/font_metrics.hpp"

#include <algorithm>

namespace quarnel {

std::optional<std::uint32_t> FontMetrics::width(char32_t ch) const {
  // The search relies on `widths` being sorted by character. It stops at the first entry not below
  // `ch`: with entries for 65 and 67 only, asking for 66 lands on 67, so the equality test is what
  // reports a missing character.
  const auto it = std::lower_bound(widths.begin(), widths.end(), ch,
                                   [](const GlyphWidth& g, char32_t c) { return g.ch < c; });
  if (it == widths.end() || it->ch != ch) return std::nullopt;
  return it->width;
}

namespace {

FontMetricsTable build_table() {
  using S = Core14WidthSet;
  const auto m = [](S set, double ascent, double descent) {
    return FontMetrics{ascent, descent, core14_widths(set)};
  };
  const FontMetrics courier = m(S::Courier, 627, -194);
  const FontMetrics helvetica = m(S::Helvetica, 718, -207);
  const FontMetrics helvetica_bold = m(S::HelveticaBold, 718, -207);
  const FontMetrics times = m(S::TimesRoman, 683, -217);
  const FontMetrics times_bold = m(S::TimesBold, 683, -217);
  const FontMetrics times_italic = m(S::TimesItalic, 683, -217);
  const FontMetrics times_bold_italic = m(S::TimesBoldItalic, 683, -217);
  FontMetricsTable t;
  t.reserve(32);
  // The keys are views of string literals, which live as long as the program.
  for (auto n : {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "CourierNew",
                 "CourierNew,Italic", "CourierNew,Bold", "CourierNew,BoldItalic"}) {
    t.emplace(n, courier);
  }
  for (auto n : {"Helvetica", "Helvetica-Oblique", "Arial", "Arial,Italic"})
    t.emplace(n, helvetica);
  for (auto n : {"Helvetica-Bold", "Helvetica-BoldOblique", "Arial,Bold", "Arial,BoldItalic"}) {
    t.emplace(n, helvetica_bold);
  }
  t.emplace("Times-Roman", times);
  t.emplace("TimesNewRoman", times);
  t.emplace("Times-Bold", times_bold);
  t.emplace("TimesNewRoman,Bold", times_bold);
  t.emplace("Times-Italic", times_italic);
  t.emplace("TimesNewRoman,Italic", times_italic);
  t.emplace("Times-BoldItalic", times_bold_italic);
  t.emplace("TimesNewRoman,BoldItalic", times_bold_italic);
  t.emplace("Symbol", m(S::Symbol, 0, 0));
  t.emplace("ZapfDingbats", m(S::ZapfDingbats, 0, 0));
  return t;
}

}  // namespace

const FontMetricsTable& font_metrics_table() {
  // Never destroyed: a stream's thread may still read it while the process ends.
  static const FontMetricsTable& table = *new FontMetricsTable(build_table());
  return table;
}

const FontMetrics* get_font_metrics(std::string_view name) {
  const FontMetricsTable& t = font_metrics_table();
  const auto it = t.find(name);
  // The pointer stays valid until the process ends, since the table is neither changed nor
  // destroyed.
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace quarnel
