#include "table/edge_merge.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::hedge;
using testing::vedge;

std::vector<BBox> boxes(const std::vector<EdgeObj>& edges) {
  std::vector<BBox> out;
  for (const auto& e : edges) out.push_back(e.bbox());
  return out;
}

TEST(MergeEdgesTest, SnapsToTheMeanAndJoins) {
  // Vertical edges at 100.0 and 101.5 overlapping in y: one cluster at 100.75, then one edge.
  const auto merged = merge_edges({vedge(100.0, 0, 50), vedge(101.5, 40, 90)}, 3, 3, 3, 3);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].bbox(), (BBox{100.75, 0, 100.75, 90}));
  EXPECT_EQ(merged[0].height, 90.0);
  EXPECT_EQ(merged[0].orientation, Orientation::Vertical);
}

TEST(MergeEdgesTest, JoinTolerances) {
  struct Case {
    std::vector<EdgeObj> edges;
    double join;
    std::vector<BBox> want;
  };
  const std::vector<Case> cases = {
      // touching pieces join even with tolerance 0
      {{hedge(0, 50, 5), hedge(50, 100, 5)}, 0, {{0, 5, 100, 5}}},
      {{hedge(0, 50, 5), hedge(51, 100, 5)}, 0, {{0, 5, 50, 5}, {51, 5, 100, 5}}},
      // the gap bound is inclusive
      {{hedge(0, 50, 5), hedge(53, 100, 5)}, 3, {{0, 5, 100, 5}}},
      {{hedge(0, 50, 5), hedge(53.5, 100, 5)}, 3, {{0, 5, 50, 5}, {53.5, 5, 100, 5}}},
      // joining follows start order, not input order; a contained piece changes nothing
      {{hedge(60, 100, 5), hedge(0, 58, 5), hedge(10, 20, 5)}, 3, {{0, 5, 100, 5}}},
      // chained pieces: each joins the running end
      {{vedge(7, 0, 10), vedge(7, 12, 20), vedge(7, 22, 30)}, 2, {{7, 0, 7, 30}}},
  };
  for (const Case& c : cases) EXPECT_EQ(boxes(merge_edges(c.edges, 0, 0, c.join, c.join)), c.want);
}

TEST(MergeEdgesTest, OutputOrderAndDroppedEdges) {
  EdgeObj slanted = hedge(0, 10, 0);
  slanted.orientation.reset();
  slanted.bottom = 10;
  // Horizontal lines by top, then vertical lines by x0; the slanted edge never leaves, with or
  // without snapping.
  const std::vector<EdgeObj> in = {vedge(30, 0, 10),  hedge(0, 10, 20), slanted,
                                   vedge(-0.0, 0, 5), hedge(0, 10, 2),  vedge(0.0, 6, 10)};
  for (double snap : {0.0, 1.0}) {
    const auto out = merge_edges(in, snap, snap, 0, 0);
    ASSERT_EQ(out.size(), 5u) << snap;
    EXPECT_EQ(out[0].top, 2.0);
    EXPECT_EQ(out[1].top, 20.0);
    // -0.0 and 0.0 are one line; pieces 0-5 and 6-10 stay apart with join tolerance 0.
    EXPECT_EQ(boxes({out[2], out[3]}), (std::vector<BBox>{{0, 0, 0, 5}, {0, 6, 0, 10}}));
    EXPECT_EQ(out[4].x0, 30.0);
  }
  const auto joined = merge_edges(in, 0, 0, 1, 1);
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_EQ(joined[2].bbox(), (BBox{0, 0, 0, 10}));
  EXPECT_EQ(joined[2].height, 10.0);
}

TEST(MergeEdgesTest, NaNPositionsComeLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto out = merge_edges({vedge(nan, 0, 5), vedge(4, 0, 5), vedge(nan, 20, 25)}, 0, 0, 0, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].x0, 4.0);
  // The NaN group keeps both edges (joined in start order; not touching).
  EXPECT_EQ(out[1].top, 0.0);
  EXPECT_EQ(out[2].top, 20.0);
}

TEST(SnapEdgesTest, ClustersChainAndKeepInputOrderWithinCluster) {
  // 10, 12, 14 chain into one cluster (mean 12) although 10 and 14 are 4 apart; 30 stays.
  const auto out = snap_edges({vedge(14, 0, 1), vedge(30, 0, 1), vedge(10, 0, 1), vedge(12, 0, 1),
                               hedge(0, 1, 5), hedge(0, 1, 6)},
                              2, 0);
  ASSERT_EQ(out.size(), 6u);
  const double want_x[] = {12, 12, 12, 30};
  const double want_bottom[] = {1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].x0, want_x[i]);
    EXPECT_EQ(out[i].x1, want_x[i]);
    EXPECT_EQ(out[i].bottom, want_bottom[i]);
  }
  // y tolerance 0: horizontal edges untouched, after the vertical ones.
  EXPECT_EQ(out[4].top, 5.0);
  EXPECT_EQ(out[5].top, 6.0);
}

TEST(FilterAfterMergeTest, JoinedLengthIsFromStartToNewEnd) {
  const auto out = join_edge_group({hedge(5, 10, 0), hedge(8, 30, 0)}, Orientation::Horizontal, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].width, 25.0);
}

}  // namespace
}  // namespace quarnel
