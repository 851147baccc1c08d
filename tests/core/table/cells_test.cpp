#include "table/cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::hedge;
using testing::vedge;

std::vector<BBox> cells_of(const std::vector<EdgeObj>& edges, double tol = 3.0) {
  const auto [store, map] = edges_to_intersections(edges, tol, tol);
  return intersections_to_cells(store, map);
}

std::vector<EdgeObj> grid(std::vector<double> xs, std::vector<double> ys) {
  std::vector<EdgeObj> edges;
  for (double x : xs) edges.push_back(vedge(x, ys.front(), ys.back()));
  for (double y : ys) edges.push_back(hedge(xs.front(), xs.back(), y));
  return edges;
}

// The cell search done the slow, literal way: sets of edge keys per point, every candidate list
// built and sorted, every point looked up in an ordered map.
std::vector<BBox> reference_cells(const EdgeStore& s, const IntersectionMap& m) {
  std::map<std::pair<double, double>, std::pair<std::set<BBoxKey>, std::set<BBoxKey>>> pts;
  for (std::size_t i = 0; i < m.size(); ++i) {
    auto& [vs, hs] = pts[{m.point(i).x, m.point(i).y}];
    for (auto v : m.at(i).v) vs.insert(BBoxKey::of(s.v[v]));
    for (auto h : m.at(i).h) hs.insert(BBoxKey::of(s.h[h]));
  }
  auto shares = [](const std::set<BBoxKey>& a, const std::set<BBoxKey>& b) {
    return std::any_of(a.begin(), a.end(), [&b](const BBoxKey& k) { return b.count(k) > 0; });
  };
  auto connects = [&](std::pair<double, double> a, std::pair<double, double> b) {
    if (a.first == b.first) return shares(pts[a].first, pts[b].first);
    if (a.second == b.second) return shares(pts[a].second, pts[b].second);
    return false;
  };
  std::vector<BBox> cells;
  for (const auto& [p, edges] : pts) {
    std::set<double> below, right;
    for (const auto& [q, qe] : pts) {
      if (q.first == p.first && q.second > p.second && shares(edges.first, qe.first)) {
        below.insert(q.second);
      }
      if (q.second == p.second && q.first > p.first && shares(edges.second, qe.second)) {
        right.insert(q.first);
      }
    }
    bool done = false;
    for (double by : below) {
      for (double rx : right) {
        if (!pts.count({rx, by})) continue;
        if (connects({rx, by}, {rx, p.second}) && connects({rx, by}, {p.first, by})) {
          cells.push_back(BBox{p.first, p.second, rx, by});
          done = true;
          break;
        }
      }
      if (done) break;
    }
  }
  return cells;
}

TEST(CellsTest, FullGridColumnByColumn) {
  EXPECT_EQ(
      cells_of(grid({0, 10, 20}, {0, 10, 20})),
      (std::vector<BBox>{{0, 0, 10, 10}, {0, 10, 10, 20}, {10, 0, 20, 10}, {10, 10, 20, 20}}));
}

TEST(CellsTest, MergedCellWhereAnInnerLineStops) {
  auto edges = grid({0, 10, 20}, {0, 10, 20});
  edges[4] = hedge(0, 10, 10);  // middle horizontal line only in the first column
  EXPECT_EQ(cells_of(edges), (std::vector<BBox>{{0, 0, 10, 10}, {0, 10, 10, 20}, {10, 0, 20, 20}}));
}

TEST(CellsTest, CellSpanningTwoColumns) {
  // The inner vertical line only covers the lower row: the upper row is one wide cell.
  const std::vector<EdgeObj> edges = {vedge(0, 0, 20), vedge(20, 0, 20), vedge(10, 10, 20),
                                      hedge(0, 20, 0), hedge(0, 20, 10), hedge(0, 20, 20)};
  EXPECT_EQ(cells_of(edges, 0.0),
            (std::vector<BBox>{{0, 0, 20, 10}, {0, 10, 10, 20}, {10, 10, 20, 20}}));
}

TEST(CellsTest, DegenerateInputs) {
  EXPECT_TRUE(cells_of({}).empty());
  // All points on one horizontal line, or one vertical line.
  EXPECT_TRUE(
      cells_of({hedge(0, 30, 5), vedge(0, 0, 10), vedge(10, 0, 10), vedge(20, 0, 10)}).empty());
  EXPECT_TRUE(cells_of({vedge(5, 0, 30), hedge(0, 10, 0), hedge(0, 10, 10)}).empty());
  // A missing joining edge: the corner point exists but is not connected.
  EXPECT_TRUE(cells_of({vedge(0, 0, 10), vedge(10, 0, 4), vedge(10, 6, 10), hedge(0, 10, 0),
                        hedge(0, 10, 10)},
                       0.0)
                  .empty());
}

TEST(CellsTest, DuplicateAndOverlappingCollinearEdges) {
  const auto base = grid({0, 10, 20}, {0, 10, 20});
  auto doubled = base;
  doubled.insert(doubled.end(), base.begin(), base.end());
  EXPECT_EQ(cells_of(doubled), cells_of(base));
  // The top line given as two overlapping pieces of different extent: the points on both take
  // their candidates from both, without repeats.
  auto pieces = base;
  pieces[3] = hedge(0, 15, 0);
  pieces.push_back(hedge(5, 20, 0));
  EXPECT_EQ(cells_of(pieces), cells_of(base));
}

TEST(CellsTest, MatchesLiteralSearchOnRandomRulings) {
  std::mt19937 rng(777);
  for (int round = 0; round < 150; ++round) {
    std::uniform_int_distribution<int> lattice(0, 6);
    std::uniform_int_distribution<int> n(1, 14);
    std::vector<EdgeObj> edges;
    // Edges on a coarse lattice so that many meet, with partial lengths and duplicates.
    for (int i = n(rng); i > 0; --i) {
      int a = lattice(rng), b = lattice(rng);
      if (a == b) continue;
      edges.push_back(vedge(lattice(rng) * 10.0, std::min(a, b) * 10.0, std::max(a, b) * 10.0));
      if (i % 4 == 0) edges.push_back(edges.back());
    }
    for (int i = n(rng); i > 0; --i) {
      int a = lattice(rng), b = lattice(rng);
      if (a == b) continue;
      edges.push_back(hedge(std::min(a, b) * 10.0, std::max(a, b) * 10.0, lattice(rng) * 10.0));
    }
    const double tol = round % 2 ? 3.0 : 0.0;
    const auto [store, map] = edges_to_intersections(edges, tol, tol);
    ASSERT_EQ(intersections_to_cells(store, map), reference_cells(store, map)) << round;
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(CellsLimitsTest, BudgetKeepsTheCellsFoundSoFar) {
  const auto [store, map] = edges_to_intersections(grid({0, 10, 20}, {0, 10, 20}), 3, 3);
  // Each of the first two corners closes at its first test; then the budget is spent.
  EXPECT_EQ(intersections_to_cells(store, map, 2),
            (std::vector<BBox>{{0, 0, 10, 10}, {0, 10, 10, 20}}));
  EXPECT_EQ(intersections_to_cells(store, map, 4).size(), 4u);
}

TEST(CellsLimitsTest, CornersThatNeverCloseAreBounded) {
  // A comb: every row's right corner sits on its own short vertical stroke, so from each point
  // of the long left line every lower row is tried and none closes (quadratic without a bound).
  std::vector<EdgeObj> edges = {vedge(0, 0, 5.0 * 400)};
  for (int i = 0; i < 400; ++i) {
    edges.push_back(hedge(0, 2, 5.0 * i));
    edges.push_back(vedge(2, 5.0 * i - 0.5, 5.0 * i + 0.5));
  }
  const auto [store, map] = edges_to_intersections(edges, 3, 3);
  EXPECT_TRUE(intersections_to_cells(store, map).empty());
  EXPECT_TRUE(intersections_to_cells(store, map, 1000).empty());
}

}  // namespace
}  // namespace quarnel
