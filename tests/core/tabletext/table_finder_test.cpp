/*
 * Checks how tables are found from characters and ruling edges placed by hand, and how those
 * characters and edges are collected from the items of an arena page. The finder tests pass
 * characters, edges, page geometry and settings to extract_tables_from_objects and compare the
 * cell texts. Character texts are interned in the arena of a CharMaker, so characters and arena
 * must come from the same maker. The input tests start one step earlier, with page items whose y
 * grows upwards, and check the flipped, shifted and clipped boxes.
 */
#include "table/table_finder.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "table/table_input.hpp"
#include "text_fixtures.hpp"

namespace quarnel {
namespace {

using test::CharMaker;
using S = std::optional<std::string>;

// Page box and media box are equal and start at the origin, so a test that wants cropping or an
// offset has to change one of them itself.
PageGeometry letter() {
  PageGeometry g;
  g.page_bbox = BBox{0, 0, 612, 792};
  g.mediabox = {0, 0, 612, 792};
  return g;
}

// The ends are stored as given, without sorting: an x0 beyond x1 gives a negative width, which the
// test with extreme numbers makes use of.
EdgeObj hline(double x0, double x1, double y, std::string_view type = edge_type::kLine) {
  EdgeObj e;
  e.x0 = x0, e.x1 = x1, e.top = e.bottom = y, e.width = x1 - x0, e.height = 0;
  e.orientation = Orientation::Horizontal;
  e.object_type = type;
  return e;
}
EdgeObj vline(double x, double top, double bottom, std::string_view type = edge_type::kLine) {
  EdgeObj e;
  e.x0 = e.x1 = x, e.top = top, e.bottom = bottom, e.width = 0, e.height = bottom - top;
  e.orientation = Orientation::Vertical;
  e.object_type = type;
  return e;
}

// A 2 x 2 ruled grid at x 100, 200, 300 and y 100, 130, 160, with "a" "b" / "c" "d".
struct Grid {
  CharMaker m;
  std::vector<EdgeObj> edges;
  // Each letter sits well inside its cell: "a" covers x 140 to 145 and y 110 to 120, so its centre
  // (142.5, 115) falls in the cell from (100, 100) to (200, 130). The edge type is a parameter
  // because the strict strategy treats rectangle sides differently from lines.
  explicit Grid(std::string_view type = edge_type::kLine) {
    for (double y : {100.0, 130.0, 160.0}) edges.push_back(hline(100, 300, y, type));
    for (double x : {100.0, 200.0, 300.0}) edges.push_back(vline(x, 100, 160, type));
    m.word("a", 140, 110);
    m.word("b", 240, 110);
    m.word("c", 140, 140);
    m.word("d", 240, 140);
  }
};

using Tables = std::vector<TableTexts>;
// Nested as tables, rows, cells: one table with two rows of two cells.
const Tables kGridTables = {{{S("a"), S("b")}, {S("c"), S("d")}}};

TEST(TableFinderTest, Strategies) {
  struct Case {
    const char* name;
    std::string vertical, horizontal;
    std::string_view edge_type;
    Tables want;
  };
  // Strategy names are matched exactly: a capital letter or a trailing blank gives no tables
  // rather than an error. In the strict case with rectangle sides only the vertical direction is
  // strict, and losing the vertical rulings is enough to leave no cells.
  const std::vector<Case> cases = {
      {"lines", "lines", "lines", edge_type::kLine, kGridTables},
      {"lines over rectangle sides", "lines", "lines", edge_type::kRectEdge, kGridTables},
      {"lines_strict keeps lines", "lines_strict", "lines_strict", edge_type::kLine, kGridTables},
      {"lines_strict drops rectangle sides", "lines_strict", "lines", edge_type::kRectEdge, {}},
      {"unknown strategy text", "Lines", "lines", edge_type::kLine, {}},
      {"trailing blank", "lines ", "lines", edge_type::kLine, {}},
  };
  for (const Case& c : cases) {
    Grid g(c.edge_type);
    TableSettings s;
    s.vertical_strategy = c.vertical;
    s.horizontal_strategy = c.horizontal;
    EXPECT_EQ(extract_tables_from_objects(g.m.chars, g.edges, letter(), s, g.m.arena), c.want)
        << c.name;
  }
}

TEST(TableFinderTest, ExplicitLines) {
  Grid g;
  TableSettings s;
  s.vertical_strategy = "explicit";
  s.explicit_vertical_lines = {100.0, 200.0, 300.0};
  // Vertical explicit lines span the page box; the horizontal rulings come from the page.
  EXPECT_EQ(extract_tables_from_objects(g.m.chars, g.edges, letter(), s, g.m.arena), kGridTables);

  // With no characters and no edges passed in, whatever get_edges returns comes from the settings
  // alone. The settings are changed on the finder after it was built, so get_edges has to read
  // them at the time of the call.
  TableFinder f = TableFinder::from_objects({}, {}, letter(), s, g.m.arena);
  f.settings.explicit_vertical_lines = {100.0, 200.0};
  f.settings.horizontal_strategy = "none";
  const auto edges = f.get_edges();
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].x0, 100.0);
  EXPECT_EQ(edges[1].x0, 200.0);
  // 792 is the full height of the page box, since a bare x position carries no extent of its own.
  EXPECT_EQ(edges[0].height, 792.0);
  EXPECT_EQ(edges[0].object_type, edge_type::kExplicitEdge);

  // An edge without orientation is used in neither direction; a rectangle in the vertical list
  // gives only its left and right sides.
  EdgeObj slanted = hline(0, 10, 5);
  slanted.orientation.reset();
  // Two edges are expected from the three entries in both lists: the slanted one adds nothing in
  // either direction, and the box gives its sides at x 10 and x 30.
  f.settings.explicit_vertical_lines = {slanted, BBox{10, 20, 30, 40}};
  f.settings.explicit_horizontal_lines = {slanted};
  const auto rect_edges = f.get_edges();
  ASSERT_EQ(rect_edges.size(), 2u);
  EXPECT_EQ(rect_edges[0].orientation, Orientation::Vertical);
  EXPECT_EQ(rect_edges[1].x0, 30.0);
}

TEST(TableFinderTest, TextStrategyFindsUnruledColumns) {
  CharMaker m;
  const char* rows[4][3] = {{"id", "name", "qty"}, {"1", "pear", "4"}, {"2", "fig", "12"},
                            {"3", "kiwi", "7"}};
  // Columns start at x 100, 180 and 260 and lines are 15 apart. The widest word, "name", is 20
  // units wide and ends at x 200, so a clear gap of 60 remains before the third column.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) m.word(rows[r][c], 100 + c * 80, 100 + r * 15);
  }
  TableSettings s;
  s.vertical_strategy = "text";
  s.horizontal_strategy = "text";
  const auto tables = extract_tables_from_objects(m.chars, {}, letter(), s, m.arena);
  ASSERT_EQ(tables.size(), 1u);
  // Further rows are tolerated, so only the first and the last row are compared with the input.
  ASSERT_GE(tables[0].size(), 4u);
  EXPECT_EQ(tables[0][0], (TableRowTexts{S("id"), S("name"), S("qty")}));
  EXPECT_EQ(tables[0].back(), (TableRowTexts{S("3"), S("kiwi"), S("7")}));
}

TEST(TableFinderTest, ForceCropDropsTablesOutsideThePageBox) {
  Grid g;
  PageGeometry geom = letter();
  // The table spans x 100 to 300 and the box begins at x 300: they touch but share no area, which
  // counts as outside when force_crop is set.
  geom.page_bbox = BBox{300, 0, 612, 792};  // shares only the table's right side
  geom.force_crop = true;
  EXPECT_TRUE(extract_tables_from_objects(g.m.chars, g.edges, geom, {}, g.m.arena).empty());
  geom.force_crop = false;
  EXPECT_EQ(extract_tables_from_objects(g.m.chars, g.edges, geom, {}, g.m.arena), kGridTables);
}

TEST(TableFinderTest, ShortEdgesAndEmptyInput) {
  Grid g;
  TableSettings s;
  // The horizontal rulings are 200 long and pass the limit, but without vertical ones no cell can
  // be closed.
  s.edge_min_length_prefilter = 100.0;  // the vertical rulings (60 long) are not taken
  EXPECT_TRUE(extract_tables_from_objects(g.m.chars, g.edges, letter(), s, g.m.arena).empty());
  EXPECT_TRUE(extract_tables_from_objects({}, {}, letter(), {}, g.m.arena).empty());
}

// Under the default policy the flag decides for line strategies, while a text strategy in one
// direction is enough to prevent skipping. Always and Never override both.
TEST(TableInputTest, SkipPolicy) {
  TableSettings s;
  EXPECT_TRUE(should_skip_tables(s, false));
  EXPECT_FALSE(should_skip_tables(s, true));
  s.vertical_strategy = "text";
  EXPECT_FALSE(should_skip_tables(s, false));
  s.probe_policy = TableProbePolicy::Always;
  EXPECT_TRUE(should_skip_tables(s, false));
  s.probe_policy = TableProbePolicy::Never;
  // Back to "lines", so that the false result below is due to the Never policy and not to the text
  // strategy.
  s.vertical_strategy = "lines";
  EXPECT_FALSE(should_skip_tables(s, false));
}

ArenaItem line_item(double x0, double y0, double x1, double y1) {
  ArenaLine l;
  l.p0 = Point{x0, y0};
  l.p1 = Point{x1, y1};
  return ArenaItem{l};
}

TEST(TableInputTest, CoordinatesAndClipping) {
  PageArena arena;
  ArenaPage page;
  ArenaChar ch;
  ch.bbox = Rect{10, 700, 20, 712};
  ch.text = arena.intern("x");
  ch.size = 12;
  ch.upright = true;
  page.add(ArenaItem{ch});
  page.add(line_item(100, 50, 100, 300));   // vertical, height 250
  page.add(line_item(0, 0, 50, 50));        // slanted: a vertical edge
  page.add(line_item(250, 600, 400, 600));  // crosses x 300
  page.add(line_item(5, 5, 5, 5));          // a point
  ArenaRect r;
  r.bbox = Rect{40, 40, 10, 10};  // corners in reverse order
  ArenaFigure fig;
  fig.items.push_back(ArenaItem{r});
  page.add(ArenaItem{std::move(fig)});

  PageGeometry g = letter();
  g.initial_doctop = 792;
  // The flip uses the page height: the character's top is 792 - 712 = 80 and its bottom 792 - 700
  // = 92. Its doctop adds the initial 792, giving 872.
  TableInputs in = collect_table_objects_from_arena(page, g);
  ASSERT_EQ(in.chars.size(), 1u);
  EXPECT_EQ(in.chars[0].x0, 10);
  EXPECT_EQ(in.chars[0].top, 80);
  EXPECT_EQ(in.chars[0].bottom, 92);
  EXPECT_EQ(in.chars[0].doctop, 872);
  // Lines come first in page order, then the sides of the rectangle inside the figure. The point
  // still counts as an edge here, because the page box covers the whole page.
  ASSERT_EQ(in.edges.size(), 8u);  // 4 lines + 4 rectangle sides
  EXPECT_EQ(in.edges[0].height, 250);
  EXPECT_EQ(in.edges[0].width, 0);
  EXPECT_EQ(in.edges[1].orientation, Orientation::Vertical);
  EXPECT_EQ(in.edges[4].top, 752);  // the rectangle's top side (y 40 flipped)
  EXPECT_EQ(in.edges[4].x0, 10);
  EXPECT_EQ(in.edges[4].object_type, edge_type::kRectEdge);

  // Page box (0, 0, 300, 400): only what overlaps remains, clipped.
  g.page_bbox = BBox{0, 0, 300, 400};
  in = collect_table_objects_from_arena(page, g);
  EXPECT_TRUE(in.chars.empty() || in.chars[0].top < 400);
  bool cut = false;
  for (const EdgeObj& e : in.edges) {
    EXPECT_LE(e.x1, 300);
    EXPECT_LE(e.bottom, 400);
    // The line at y 600 flips to top 192. It runs from x 250 to 400 and is cut at the box's right
    // side, x 300, so its width must be recomputed as 50.
    if (e.top == 192 && e.orientation == Orientation::Horizontal) {
      cut = true;
      EXPECT_EQ(e.x0, 250);
      EXPECT_EQ(e.x1, 300);
      EXPECT_EQ(e.width, 50);
    }
  }
  // Without this flag the loop would also pass if the clipped line had been dropped altogether.
  EXPECT_TRUE(cut);
  for (const EdgeObj& e : in.edges) EXPECT_FALSE(e.x0 == 5 && e.x1 == 5 && e.top == e.bottom);

  // A media box with a non-zero origin shifts every box after the flip.
  g = letter();
  // The box is still 792 high, so the flip gives top 80 as before; the origin then adds 20 to y
  // and 10 to x, for 100 and 20.
  g.mediabox = {10, 20, 622, 812};
  g.page_bbox = BBox{10, 20, 622, 812};
  in = collect_table_objects_from_arena(page, g);
  EXPECT_EQ(in.chars[0].x0, 20);
  EXPECT_EQ(in.chars[0].top, 100);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// No particular tables are expected from such numbers. The calls must return for each strategy,
// with and without layout, and a table that is found may not contain a row without cells.
TEST(TableFinderTest, HostileNumbersNeverCrash) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Grid g;
  for (double v : {nan, inf, -inf, 1e308, -0.0}) {
    g.edges.push_back(hline(v, 300, 130));
    g.edges.push_back(vline(150, v, 160));
    g.edges.push_back(hline(100, 300, v));
    g.m.add("n", v, 110, 150, 120);
    g.m.add("m", 150, v, 160, v);
  }
  for (bool layout : {false, true}) {
    TableSettings s;
    s.text_settings.layout = layout;
    for (const char* strategy : {"lines", "text"}) {
      s.vertical_strategy = s.horizontal_strategy = strategy;
      const auto tables = extract_tables_from_objects(g.m.chars, g.edges, letter(), s, g.m.arena);
      for (const auto& t : tables) {
        for (const auto& row : t) EXPECT_FALSE(row.empty());
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
