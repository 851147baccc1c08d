#include "table/tables.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "table/cells.hpp"
#include "table/edge_merge.hpp"
#include "table/edges.hpp"
#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::hedge;
using testing::vedge;
using Row = std::vector<std::optional<BBox>>;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<Row> rows_of(const Table& t) {
  std::vector<Row> out;
  for (const auto& r : t.rows()) out.push_back(r.cells);
  return out;
}

TEST(CellsToTablesTest, Grouping) {
  struct Case {
    const char* what;
    std::vector<BBox> cells;
    std::vector<std::vector<BBox>> want;
  };
  const std::vector<Case> cases = {
      {"no cells", {}, {}},
      {"a single cell is dropped", {{0, 0, 10, 10}}, {}},
      {"diagonal neighbours share one corner",
       {{0, 0, 10, 10}, {10, 10, 20, 20}},
       {{{0, 0, 10, 10}, {10, 10, 20, 20}}}},
      {"offset along a side without a common corner: two singletons",
       {{0, 0, 10, 10}, {10, 5, 20, 15}},
       {}},
      {"a chain through a middle cell, reached breadth-first",
       {{0, 0, 10, 10}, {20, 20, 30, 30}, {10, 10, 20, 20}},
       {{{0, 0, 10, 10}, {10, 10, 20, 20}, {20, 20, 30, 30}}}},
      {"groups ordered by their smallest (top, x0), not by first cell",
       {{10, 5, 20, 15}, {0, 0, 10, 10}, {0, 10, 10, 20}, {10, 15, 20, 25}},
       {{{0, 0, 10, 10}, {0, 10, 10, 20}}, {{10, 5, 20, 15}, {10, 15, 20, 25}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cells_to_tables(c.cells), c.want) << c.what;
}

TEST(CellsToTablesTest, OrderedByUpperLeftCell) {
  const std::vector<BBox> cells = {{10, 200, 20, 210}, {20, 200, 30, 210},  // top 200, x0 10
                                   {100, 50, 110, 60}, {110, 50, 120, 60},  // top 50, x0 100
                                   {0, 50, 5, 55},     {5, 50, 8, 55}};     // top 50, x0 0
  const auto tables = cells_to_tables(cells);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0][0].x0, 0.0);
  EXPECT_EQ(tables[1][0].x0, 100.0);
  EXPECT_EQ(tables[2][0].top, 200.0);
}

TEST(TableRowsTest, MergedCellLeavesAGap) {
  const auto tables = cells_to_tables({{0, 0, 10, 10}, {0, 10, 10, 20}, {10, 0, 20, 20}});
  ASSERT_EQ(tables.size(), 1u);
  const Table t{tables[0]};
  EXPECT_EQ(rows_of(t), (std::vector<Row>{{BBox{0, 0, 10, 10}, BBox{10, 0, 20, 20}},
                                          {BBox{0, 10, 10, 20}, std::nullopt}}));
  EXPECT_EQ(t.bbox(), (BBox{0, 0, 20, 20}));
}

TEST(TableRowsTest, RowBreaksAndDuplicates) {
  // Tops 1e-12 apart are separate rows; a chain of tiny steps is compared with the previous
  // cell only; of two cells with one x0 in a row the later one fills the entry.
  const Table t{{{0, 5, 1, 6}, {0, 5 + 1e-12, 1, 6}, {2, 5, 3, 6}, {2, 5, 4, 7}}};
  EXPECT_EQ(rows_of(t), (std::vector<Row>{{BBox{0, 5, 1, 6}, BBox{2, 5, 4, 7}},
                                          {BBox{0, 5 + 1e-12, 1, 6}, std::nullopt}}));
  EXPECT_TRUE(Table{}.rows().empty());
  EXPECT_EQ(Table{}.bbox(), (BBox{kInf, kInf, -kInf, -kInf}));
}

TEST(TableGeometryTest, RuledTableFromPiecesWithMissingCells) {
  // A 3 x 3 table drawn the way producers do: the sides of each cell's rectangle, a fraction of
  // a point apart, plus stray short strokes. The middle cell of the last row is merged into the
  // one on its left (no rectangle side between them), and a tiny mark is dropped by the length
  // filter.
  std::vector<EdgeObj> edges;
  const double xs[] = {50, 150, 250, 350}, ys[] = {100, 120, 140, 160};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (r == 2 && c == 1) continue;  // part of the merged cell below
      double x1 = xs[c + 1];
      if (r == 2 && c == 0) x1 = xs[2];
      const double jitter = (r + c) % 2 ? 0.4 : -0.3;
      for (const EdgeObj& e :
           rect_to_edges({xs[c] + jitter, ys[r], x1 + jitter, ys[r + 1] - jitter})) {
        edges.push_back(e);
      }
    }
  }
  edges.push_back(vedge(400, 10, 11));  // a mark shorter than the minimum length
  auto merged = merge_edges(edges, 3, 3, 3, 3);
  merged = filter_edges(std::move(merged), std::nullopt, std::nullopt, 3.0);
  const auto [store, map] = edges_to_intersections(merged, 3, 3);
  const auto tables = cells_to_tables(intersections_to_cells(store, map));
  ASSERT_EQ(tables.size(), 1u);
  const auto rows = Table{tables[0]}.rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    ASSERT_EQ(rows[r].cells.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(rows[r].cells[c].has_value(), !(r == 2 && c == 1)) << r << "," << c;
    }
  }
  // The merged cell spans two columns.
  EXPECT_NEAR(rows[2].cells[0]->x1 - rows[2].cells[0]->x0, 200.0, 1.0);
  EXPECT_NEAR(Table{tables[0]}.bbox().bottom, 160.0, 1.0);
}

}  // namespace
}  // namespace quarnel
