// The table collector records the same characters, rulings and rectangles as the aggregator,
// in arena form.
#include <gtest/gtest.h>

#include "real_pages.hpp"
#include "utils/number_format.hpp"

namespace quarnel {
namespace {

// A one-line summary of a layout item, in the same words for both devices.
std::string summary(const LTItem& item) {
  // Coordinates are compared as text with three decimals, so tiny floating-point differences
  // between the devices need not fail the test.
  auto box = [](const LTComponent& c) {
    return format_float_fixed3(c.x0) + "," + format_float_fixed3(c.y0) + "," +
           format_float_fixed3(c.x1) + "," + format_float_fixed3(c.y1);
  };
  // Lines and rectangles wrap an LTCurve, so one helper serves all three. Flags, colour and path
  // appear only when set, which makes a missing value differ from a present one.
  auto paint = [&](const LTCurve& c) {
    std::string s = box(c.component) + " w" + format_float_fixed3(c.linewidth) +
                    (c.stroke ? " S" : "") + (c.fill ? " F" : "") + " pts" + c.get_pts();
    if (c.non_stroking_color) {
      for (double v : *c.non_stroking_color) s += " n" + format_float_fixed3(v);
    }
    if (c.original_path) s += " path" + std::to_string(c.original_path->size());
    return s;
  };
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LTChar>) {
          std::string s = "char " + v.text.str() + " " + v.fontname().str() + " " +
                          box(v.component) + " " + format_float_fixed3(v.size) +
                          (v.upright ? " up" : "");
          // The colour is dereferenced without a check, so each character must have one; only the
          // colour space may be absent, and it then reads as a dash.
          for (double c : *v.non_stroking_color()) s += " n" + format_float_fixed3(c);
          return s + " " + v.ncs().value_or("-");
        } else if constexpr (std::is_same_v<T, LTLine>) {
          return "line " + paint(v.curve);
        } else if constexpr (std::is_same_v<T, LTRect>) {
          return "rect " + paint(v.curve);
        } else if constexpr (std::is_same_v<T, LTCurve>) {
          return "curve " + paint(v);
        } else if constexpr (std::is_same_v<T, LTImage>) {
          return "image " + v.name + " " + box(v.component);
        } else if constexpr (std::is_same_v<T, Owned<LTFigure>>) {
          // Children are summarised recursively inside the braces, so a lost, extra or reordered
          // child changes the figure's own string.
          std::string s = "figure " + v->name + " " + box(v->container.component) + " {";
          for (const LTItem& c : v->container.items) s += summary(c) + "; ";
          return s + "}";
        } else {
          return "other";
        }
      },
      item);
}

TEST(CollectorTest, SameItemsAsTheAggregatorOnRealPages) {
  for (const char* file : {"lo-table.pdf", "latex-twocolumn.pdf", "gs-standard-fonts.pdf",
                           "latex-rotated-90.pdf", "invisible-then-visible.pdf"}) {
    test::RealDocument doc(test::fixture_dir() / file);
    ASSERT_TRUE(doc.ok()) << file;
    auto agg = doc.aggregate(0, std::nullopt);
    ASSERT_TRUE(agg) << file;

    // Declared before the collector so that it is destroyed after it; materialize_page also reads
    // from it.
    PageArena arena;
    PDFTableCollector col(std::nullopt, 1, arena);
    ASSERT_TRUE(doc.run(col, 0));
    auto recorded = col.take_result();
    ASSERT_TRUE(recorded) << file;
    // Compared before the recorded page is moved away on the next step.
    EXPECT_EQ(recorded->bbox, agg->container.component.bbox()) << file;
    LTPage from_arena = materialize_page(std::move(*recorded), arena);

    // This must stop the test on failure, because the loop uses one index for both lists.
    ASSERT_EQ(from_arena.container.items.size(), agg->container.items.size()) << file;
    std::size_t chars = 0, rulings = 0;
    for (std::size_t i = 0; i < agg->container.items.size(); ++i) {
      const LTItem& a = agg->container.items[i];
      chars += std::holds_alternative<LTChar>(a);
      rulings += std::holds_alternative<LTLine>(a) || std::holds_alternative<LTRect>(a);
      ASSERT_EQ(summary(from_arena.container.items[i]), summary(a)) << file << " item " << i;
    }
    // Two empty pages would compare equal, so the page must be shown to hold characters.
    EXPECT_GT(chars, 0u) << file;
    // Converted to a string because comparing two char pointers would compare addresses, not text.
    if (std::string(file) == "lo-table.pdf") {
      EXPECT_GT(rulings, 0u);
    }
  }
}

}  // namespace
}  // namespace quarnel
