/*
 * Checks font metrics looked up by font name: which names resolve, the widths of sample
 * characters, and ascent and descent. The lookup gives a pointer, null for a name the table does
 * not hold, and the tests read through it without owning it. The tests share one table, and the
 * last one asks for the same entry from eight threads at once.
 */
#include "font/font_metrics.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarnel {
namespace {

TEST(FontMetricsTest, TableHoldsTheStandardNamesAndAliases) {
  // The exact size makes an added or dropped name fail here even while the samples below still
  // resolve.
  EXPECT_EQ(font_metrics_table().size(), 26u);
  for (const char* n :
       {"Courier-BoldOblique", "Helvetica-Oblique", "Times-BoldItalic", "Symbol", "ZapfDingbats",
        "Arial,BoldItalic", "CourierNew,Italic", "TimesNewRoman,Bold"}) {
    EXPECT_NE(get_font_metrics(n), nullptr) << n;
  }
  // Exact names only.
  for (const char* n : {"helvetica", "Arial-Bold", "ABCDEF+Helvetica", "", "Times"}) {
    // Each miss stands for one near match: wrong letter case, a hyphen where the alias has a
    // comma, a subset prefix, an empty name, a family without its style.
    EXPECT_EQ(get_font_metrics(n), nullptr) << n;
  }
}

TEST(FontMetricsTest, SpotWidths) {
  struct Case {
    const char* font;
    char32_t ch;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"Helvetica", U' ', 278},       {"Helvetica", U'A', 667},       {"Helvetica", U'a', 556},
      {"Helvetica", U'i', 222},       {"Helvetica", U'm', 833},       {"Helvetica", U'W', 944},
      {"Helvetica", U'\u2014', 1000}, {"Helvetica", U'\uFB01', 500},  {"Times-Roman", U' ', 250},
      {"Times-Roman", U'A', 722},     {"Times-Roman", U'a', 444},     {"Times-Roman", U'i', 278},
      {"Symbol", U' ', 250},          {"Symbol", U'\u03B1', 631},     {"Symbol", U'\u2211', 713},
      {"ZapfDingbats", 1, 974},       {"ZapfDingbats", 2, 961},       {"ZapfDingbats", 3, 980},
      {"ZapfDingbats", 202, 974},     {"CourierNew,Bold", U'A', 600}, {"Arial", U'A', 667},
      {"Arial,Bold", U'A', 722},
  };
  for (const Case& c : cases) {
    const FontMetrics* m = get_font_metrics(c.font);
    // The next line dereferences the pointer, so a missing font has to stop the test here.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width(c.ch), c.width) << c.font << " U+" << std::hex << std::uint32_t(c.ch);
  }
}

TEST(FontMetricsTest, CharacterSetsAndAscentDescent) {
  const FontMetrics* helv = get_font_metrics("Helvetica");
  const FontMetrics* arial = get_font_metrics("Arial");
  // Equal data pointers mean that the alias shares the width array of Helvetica instead of holding
  // a copy.
  EXPECT_EQ(helv->widths.data(), arial->widths.data());
  EXPECT_EQ(helv->widths.size(), 314u);
  EXPECT_EQ(get_font_metrics("Symbol")->widths.size(), 189u);
  EXPECT_EQ(get_font_metrics("ZapfDingbats")->widths.size(), 201u);
  for (const auto& [name, m] : font_metrics_table()) {
    EXPECT_FALSE(m.width(U'\u20AC')) << name;  // no euro width anywhere
  }
  for (const GlyphWidth& g : get_font_metrics("Courier-Oblique")->widths) EXPECT_EQ(g.width, 600);
  // ZapfDingbats is keyed by glyph number: U+0041 is a65, not the letter.
  EXPECT_EQ(get_font_metrics("ZapfDingbats")->width(0x41), 689u);
  // Glyph numbers have gaps: 202 has a width above although the set holds only 201 entries, and 80
  // is one of the numbers left out.
  EXPECT_FALSE(get_font_metrics("ZapfDingbats")->width(80));
  EXPECT_EQ(helv->ascent, 718);
  EXPECT_EQ(helv->descent, -207);
  EXPECT_EQ(get_font_metrics("TimesNewRoman,Italic")->descent, -217);
  EXPECT_EQ(get_font_metrics("Courier")->ascent, 627);
  EXPECT_EQ(get_font_metrics("Symbol")->ascent, 0);
}

TEST(FontMetricsTest, ConcurrentFirstUse) {
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<const FontMetrics*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = get_font_metrics("Times-Bold"); });
  }
  // Joining comes before the comparison, so all writes to the vector are finished when it is read.
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace quarnel
