// Hostile page shapes through the interpreter and layout analysis: each must end inside its
// budget, checked by counting work and items, never by timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "device_fixtures.hpp"
#include "layout/textbox_grouping.hpp"
#include "limits.hpp"

namespace quarnel {
namespace {

using namespace test;

PDFObject form_obj(std::string content) {
  return stream({{"Type", name("XObject")},
                 {"Subtype", name("Form")},
                 {"BBox", nums({0, 0, 612, 792})}},
                std::move(content));
}

LAParams no_flow() {
  LAParams p;
  p.boxes_flow.reset();
  return p;
}

LTPage aggregate(const PageContent& page_content, const LAParams& lap) {
  PageArena arena;
  PDFPageAggregator dev(lap, 1, arena);
  run_page(dev, page_content);
  return std::move(*dev.result);
}

std::vector<std::string> texts(const LTPage& page) {
  std::vector<std::string> out;
  for (const LTItem& i : page.container.items)
    if (auto* b = std::get_if<TextBoxType>(&i)) out.push_back(box_text(*b));
  return out;
}

std::size_t char_count(const LTPage& page) {
  std::size_t n = 0;
  for (const LTItem& i : page.container.items)
    if (auto* b = std::get_if<TextBoxType>(&i))
      for (const char c : box_text(*b)) n += c != ' ' && c != '\n';
  return n;
}

// ---- shapes ----

// Text squashed onto a line: a matrix without height makes every glyph a sliver of one diagonal.
PageContent squashed(std::size_t n) {
  PageContent s{"377 5 0 0 0 0 cm BT /F1 11.1 Tf "};
  for (std::size_t i = 0; i < n; ++i) s.content += "(a) Tj ";
  s.content += "ET";
  return s;
}

// Lines that overlap one another without aligning: each line one unit below the last and
// further right than the alignment tolerance, so every line overlaps its ten nearest.
PageContent overlapping(std::size_t n) {
  PageContent s{"BT /F1 10 Tf 10 780 Td\n"};
  for (std::size_t i = 0; i < n; ++i) s.content += "7 -6 Td (abcdefgh) Tj\n";
  s.content += "ET";
  return s;
}

// Characters scattered over the page.
PageContent scattered(std::size_t n) {
  PageContent s{"BT /F1 1 Tf\n"};
  std::mt19937 rng(1);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "1 0 0 1 %u %u Tm (ab) Tj\n", static_cast<unsigned>(rng() % 612), static_cast<unsigned>(rng() % 792));
    s.content += buf;
  }
  s.content += "ET";
  return s;
}

// Two columns of paragraphs, 3 lines of 30 characters each: a dense real page.
PageContent two_columns(std::size_t paragraphs) {
  PageContent s{"BT /F1 3 Tf\n"};
  char buf[96];
  for (std::size_t p = 0; p < paragraphs; ++p) {
    const double x = p % 2 ? 320 : 30;
    const double top = 780 - static_cast<double>(p / 2) * (3 * 3.6 + 4);
    for (int l = 0; l < 3; ++l) {
      std::snprintf(buf, sizeof buf, "1 0 0 1 %.1f %.2f Tm (", x, top - l * 3.6);
      s.content += buf;
      // Short lines keep 2,000 paragraphs under the page's character limit.
      s.content += "lorem ipsum) Tj\n";
    }
  }
  s.content += "ET";
  return s;
}

// ---- reading-order grouping ----

struct GroupingCase {
  const char* name;
  PageContent page_content;
};

// Every shape's grouping ends within its budget, exact or not.
TEST(HostileLayout, GroupingWorkIsBounded) {
  const GroupingCase cases[] = {{"squashed", squashed(16000)}, {"two columns", two_columns(2000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LTPage flat = aggregate(c.page_content, no_flow());
    std::vector<TextGroupElement> elems;
    for (const LTItem& i : flat.container.items)
      if (auto* b = std::get_if<TextBoxType>(&i)) elems.emplace_back(*b);
    const std::size_t n = elems.size();
    std::uint64_t work = 0;
    auto grouped = group_textboxes_bounded(std::move(elems), limits::kMaxReadingOrderWork, &work);
    EXPECT_LE(work, limits::kMaxReadingOrderWork + 4 * n + 4096);
  }
}

// Pages whose grouping is quadratic or worse: the search stops at its budget, and the page reads
// exactly as it does without boxes_flow.
TEST(HostileLayout, GroupingPastBudgetGivesThePositionOrder) {
  const GroupingCase cases[] = {{"overlapping", overlapping(4000)},
                                {"scattered", scattered(20000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LTPage flat = aggregate(c.page_content, no_flow());
    std::vector<TextGroupElement> elems;
    for (const LTItem& i : flat.container.items)
      if (auto* b = std::get_if<TextBoxType>(&i)) elems.emplace_back(*b);
    const std::size_t n = elems.size();
    ASSERT_GT(n, 1000u);
    std::uint64_t work = 0;
    auto grouped = group_textboxes_bounded(std::move(elems), limits::kMaxReadingOrderWork, &work);
    ASSERT_FALSE(grouped.has_value());
    EXPECT_EQ(grouped.error().size(), n);
    // One step past the check at most: a plane query and the pairs of two leaves.
    EXPECT_LE(work, limits::kMaxReadingOrderWork + 4 * n + 4096);

    const LTPage page = aggregate(c.page_content, LAParams{});
    EXPECT_FALSE(page.groups().has_value());
    EXPECT_EQ(texts(page), texts(flat));
  }
}

// Boxes scattered over the page: merged groups nest, and a large union once stepped over every
// box and group merged inside it on each overlap test, so that doubling the boxes made the work
// nine times larger. Merged elements leave the overlap index; the growth is now below n^2.
TEST(HostileLayout, ScatteredBoxesGrowTheGroupingBelowQuadratically) {
  std::uint64_t work[2] = {0, 0};
  std::size_t boxes[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const LTPage flat = aggregate(scattered(1000u << k), no_flow());
    std::vector<TextGroupElement> elems;
    for (const LTItem& i : flat.container.items)
      if (auto* b = std::get_if<TextBoxType>(&i)) elems.emplace_back(*b);
    boxes[k] = elems.size();
    auto grouped = group_textboxes_bounded(std::move(elems), ~std::uint64_t{0}, &work[k]);
    ASSERT_TRUE(grouped.has_value());
  }
  ASSERT_GT(boxes[1], boxes[0] * 19 / 10);
  EXPECT_LT(work[1], work[0] * 7 / 2);
  EXPECT_LT(work[1], limits::kMaxReadingOrderWork * 2);
}

// The bounded search gives the exact hierarchy while inside its budget, and real pages stay far
// inside it.
TEST(HostileLayout, DenseRealPageGroupsExactlyWellInsideBudget) {
  const LTPage flat = aggregate(two_columns(2 * 1000), no_flow());
  std::vector<TextGroupElement> elems;
  for (const LTItem& i : flat.container.items)
    if (auto* b = std::get_if<TextBoxType>(&i)) elems.emplace_back(*b);
  ASSERT_EQ(elems.size(), 2000u);
  std::uint64_t work = 0;
  auto bounded = group_textboxes_bounded(elems, limits::kMaxReadingOrderWork, &work);
  ASSERT_TRUE(bounded.has_value());
  // Heap entries count when queued and again when taken, so this is about twice the number of
  // entries the search makes.
  EXPECT_LT(work, limits::kMaxReadingOrderWork / 4);
  const auto exact = group_textboxes_exact_impl(elems);
  ASSERT_EQ(bounded->size(), exact.size());
  std::vector<TextBoxType> a, b;
  for (const auto& g : *bounded)
    for (auto& x : g.collect_textboxes()) a.push_back(std::move(x));
  for (const auto& g : exact)
    for (auto& x : g.collect_textboxes()) b.push_back(std::move(x));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(box_text(a[i]), box_text(b[i]));
  EXPECT_EQ((*bounded)[0].component, exact[0].component);

  const LTPage page = aggregate(two_columns(2 * 1000), LAParams{});
  ASSERT_TRUE(page.groups().has_value());
  const auto t = texts(page);
  ASSERT_EQ(t.size(), 2000u);
  // Column by column: the left column's boxes come first.
  EXPECT_EQ(t[0], texts(flat)[0]);
}

// ---- items per page ----

struct CollectRun {
  PageArena arena;
  PDFTableCollector dev{std::nullopt, 1, arena};
  std::uint64_t operators = 0;
  bool exhausted = false;
  ArenaPage run(const PageContent& page_content) {
    PDFResourceManager mgr = PDFResourceManager::with_caching(false);
    InterpreterOptions opts;
    opts.font_factory = plain_fonts();
    PDFPageInterpreter<PDFTableCollector> interp(mgr, dev, std::move(opts));
    ContentPage p;
    p.pageid = 1;
    p.resources = page_content.resources;
    p.contents.push_back(PdfBytes::copy_of(std::string_view(page_content.content)));
    interp.process_page(p, nullptr);
    operators = interp.operators_run();
    exhausted = interp.budget_exhausted();
    return dev.take_result().value_or(ArenaPage{});
  }
};

std::size_t count_items(const ArenaItemList& items) {
  std::size_t n = 0;
  for (const ArenaItem& i : items) {
    if (auto* f = std::get_if<ArenaFigure>(&i.v))
      n += count_items(f->items);
    else
      ++n;
  }
  return n;
}

// A form of `leaf` run through two levels of 100-fold fan-out, `top` times from the page.
PageContent fan_out(const std::string& leaf, std::size_t top) {
  std::string mid;
  for (int i = 0; i < 100; ++i) mid += "/X0 Do ";
  std::string hi;
  for (int i = 0; i < 100; ++i) hi += "/X1 Do ";
  PageContent s;
  s.resources = default_resources({{"X0", form_obj(leaf)}, {"X1", form_obj(mid)}, {"X2", form_obj(hi)}});
  for (std::size_t i = 0; i < top; ++i) s.content += "/X2 Do ";
  return s;
}

TEST(HostileLayout, ItemsPerPageEndTheContent) {
  std::string text_leaf = "BT /F1 10 Tf 100 400 Td ";
  for (int i = 0; i < 10; ++i) text_leaf += "(abcdefghij) Tj ";
  text_leaf += "ET";
  std::string path_leaf;
  for (int i = 0; i < 20; ++i) path_leaf += "0 0 m 10 10 l S ";
  std::string repeated = "BT /F1 10 Tf 100 400 Td ";
  for (std::size_t i = 0; i < limits::kMaxCharsPerPage / 5; ++i) repeated += "(abcdefghij) Tj ";
  repeated += "ET";
  struct Case {
    const char* name;
    PageContent page_content;
    std::size_t chars, graphics;
  };
  const Case cases[] = {
      {"text through nested forms", fan_out(text_leaf, 1000), limits::kMaxCharsPerPage, 0},
      {"paths through nested forms", fan_out(path_leaf, 1000), 0, limits::kMaxGraphicItemsPerPage},
      {"repeated Tj", PageContent{repeated}, limits::kMaxCharsPerPage, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectRun run;
    const ArenaPage page = run.run(c.page_content);
    EXPECT_EQ(count_items(page.items), c.chars + c.graphics);
    EXPECT_EQ(run.dev.analyzer.chars_on_page(), c.chars);
    EXPECT_EQ(run.dev.analyzer.graphics_on_page(), c.graphics);
    EXPECT_TRUE(run.dev.page_full());
    EXPECT_TRUE(run.exhausted);
    // The content ends at the operator that filled the page.
    EXPECT_LT(run.operators, 4 * (c.chars + c.graphics));
  }
}

// The bound is per page: a page after a full one starts empty, and pages under it keep all.
TEST(HostileLayout, ItemBoundIsPerPage) {
  std::string repeated = "BT /F1 10 Tf 100 400 Td ";
  for (std::size_t i = 0; i < limits::kMaxCharsPerPage / 10 + 100; ++i)
    repeated += "(abcdefghij) Tj ";
  repeated += "ET";
  PageArena arena;
  PDFPageAggregator dev(no_flow(), 1, arena);
  run_page(dev, PageContent{repeated});
  ASSERT_TRUE(dev.result);
  EXPECT_TRUE(dev.page_full());
  EXPECT_EQ(char_count(*dev.result), limits::kMaxCharsPerPage);
  run_page(dev, PageContent{"BT /F1 10 Tf 100 400 Td (hello) Tj ET"});
  EXPECT_FALSE(dev.page_full());
  EXPECT_EQ(texts(*dev.result), std::vector<std::string>{"hello\n"});
}

}  // namespace
}  // namespace quarnel
