#include "table/intersections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::hedge;
using testing::vedge;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// point -> list of (v, h), flattened for comparison
using Flat = std::map<std::pair<double, double>, std::vector<std::pair<std::size_t, std::size_t>>>;

Flat flatten(const IntersectionMap& m) {
  Flat out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const auto idx = m.at(i);
    auto& list = out[{m.point(i).x, m.point(i).y}];
    for (std::size_t k = 0; k < idx.v.size(); ++k) list.emplace_back(idx.v[k], idx.h[k]);
  }
  return out;
}

// Every pair tested directly against the sweep's window and lane tests.
Flat brute_force(const EdgeStore& s, double x_tol, double y_tol) {
  Flat out;
  for (std::size_t i = 0; i < s.v.size(); ++i) {
    const EdgeObj& v = s.v[i];
    for (std::size_t j = 0; j < s.h.size(); ++j) {
      const EdgeObj& h = s.h[j];
      const bool active = v.top - y_tol <= h.top && h.top <= v.bottom + y_tol;
      const bool lanes = v.top <= h.top + y_tol && v.bottom >= h.top - y_tol &&
                         v.x0 >= h.x0 - x_tol && v.x0 <= h.x1 + x_tol;
      if (active && lanes) out[{v.x0, h.top}].emplace_back(i, j);
    }
  }
  return out;
}

TEST(IntersectionSweepTest, NoPairsWithoutBothDirections) {
  EdgeObj slanted = hedge(0, 10, 0);
  slanted.orientation.reset();
  slanted.bottom = 10;
  const std::vector<std::vector<EdgeObj>> inputs = {
      {},
      {hedge(0, 10, 5), hedge(0, 10, 1)},
      {vedge(5, 0, 10), vedge(1, 0, 10)},
      // an edge without orientation crosses the vertical one but is ignored
      {vedge(5, 0, 10), slanted}};
  for (const auto& in : inputs) {
    const auto [store, map] = edges_to_intersections(in, 3, 3);
    EXPECT_TRUE(map.empty());
    const auto oriented = std::count_if(in.begin(), in.end(),
                                        [](const EdgeObj& e) { return e.orientation.has_value(); });
    EXPECT_EQ(store.v.size() + store.h.size(), static_cast<std::size_t>(oriented));
  }
  // The store holds the sorted lists: vertical by (x0, top), horizontal by (top, x0).
  const auto [store, map] =
      edges_to_intersections(std::vector<EdgeObj>{vedge(5, 3, 9), vedge(1, 0, 10), vedge(5, 1, 2),
                                                  hedge(7, 9, 4), hedge(0, 3, 4)},
                             3, 3);
  EXPECT_EQ(store.v[0].x0, 1.0);
  EXPECT_EQ(store.v[1].top, 1.0);
  EXPECT_EQ(store.v[2].top, 3.0);
  EXPECT_EQ(store.h[0].x0, 0.0);
}

TEST(IntersectionSweepTest, BoundsAreInclusive) {
  struct Case {
    EdgeObj v;
    bool meets;
  };
  // Horizontal edge from x 10 to 20 at y 50; tolerances 3.
  const std::vector<Case> cases = {
      {vedge(15, 53, 80), true},                                // top exactly y_tol below
      {vedge(15, 53.5, 80), false}, {vedge(15, 10, 47), true},  // bottom exactly y_tol above
      {vedge(15, 10, 46.5), false}, {vedge(7, 0, 100), true},   // x exactly x0 - x_tol
      {vedge(23, 0, 100), true},                                // x exactly x1 + x_tol
      {vedge(6.9, 0, 100), false},  {vedge(23.1, 0, 100), false},
  };
  for (const Case& c : cases) {
    const auto [store, map] =
        edges_to_intersections(std::vector<EdgeObj>{c.v, hedge(10, 20, 50)}, 3, 3);
    EXPECT_EQ(map.size(), c.meets ? 1u : 0u) << c.v.x0 << " " << c.v.top << "-" << c.v.bottom;
    if (c.meets) {
      EXPECT_EQ(map.point(0), (TablePoint{c.v.x0, 50}));
    }
  }
}

TEST(IntersectionSweepTest, DuplicatesShareOnePoint) {
  // Two identical vertical edges on one horizontal edge: one point, both vertical ids.
  auto [s1, m1] = edges_to_intersections(
      std::vector<EdgeObj>{vedge(5, 0, 10), hedge(0, 10, 5), vedge(5, 0, 10)}, 3, 3);
  ASSERT_EQ(m1.size(), 1u);
  EXPECT_EQ(flatten(m1).begin()->second,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 0}}));
  // Two horizontal edges with one top on one vertical edge: the vertical id twice.
  auto [s2, m2] = edges_to_intersections(
      std::vector<EdgeObj>{hedge(0, 10, 5), vedge(5, 0, 10), hedge(2, 8, 5)}, 3, 3);
  ASSERT_EQ(m2.size(), 1u);
  EXPECT_EQ(flatten(m2).begin()->second,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 1}}));
  // The point is the vertical's x0 and the horizontal's top, not where they nearly meet.
  auto [s3, m3] =
      edges_to_intersections(std::vector<EdgeObj>{vedge(21, 52, 90), hedge(0, 20, 50)}, 3, 3);
  ASSERT_EQ(m3.size(), 1u);
  EXPECT_EQ(m3.point(0), (TablePoint{21, 50}));
  EXPECT_EQ(m3.find({21, 50}), 0u);
  EXPECT_EQ(m3.find({21, 51}), std::nullopt);
}

TEST(IntersectionSweepTest, UnusualNumbers) {
  // An infinite x0 leaves no bucket parameters: no intersections at all.
  EXPECT_TRUE(edges_to_intersections(
                  std::vector<EdgeObj>{vedge(kInf, 0, 10), vedge(5, 0, 10), hedge(0, 10, 5)}, 3, 3)
                  .second.empty());
  // A NaN x0 is skipped by the parameters and never matches; the other edge still does.
  auto [s, m] = edges_to_intersections(
      std::vector<EdgeObj>{vedge(kNaN, 0, 10), vedge(5, 0, 10), hedge(0, 10, 5)}, 3, 3);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.point(0), (TablePoint{5, 5}));
  EXPECT_TRUE(
      edges_to_intersections(std::vector<EdgeObj>{vedge(kNaN, 0, 10), hedge(0, 10, 5)}, 3, 3)
          .second.empty());
  // Infinite or NaN x tolerance: nothing. Zero tolerance: only inside the horizontal's range.
  const std::vector<EdgeObj> in = {vedge(5, 0, 10), vedge(10, 0, 10), vedge(11, 0, 10),
                                   hedge(0, 10, 5)};
  EXPECT_TRUE(edges_to_intersections(in, kInf, 3).second.empty());
  EXPECT_TRUE(edges_to_intersections(in, kNaN, 3).second.empty());
  EXPECT_EQ(edges_to_intersections(in, 0, 0).second.size(), 2u);
  // A negative tolerance shrinks the range at both ends.
  EXPECT_EQ(edges_to_intersections(in, -1, 0).second.size(), 1u);
}

TEST(IntersectionSweepTest, MatchesBruteForceOnRandomRulings) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::uniform_int_distribution<int> coord(0, 60);
    std::uniform_int_distribution<int> count(0, round % 5 == 1 ? 80 : 25);
    std::vector<EdgeObj> edges;
    const int nv = count(rng), nh = count(rng);
    for (int i = 0; i < nv; ++i) {
      double a = coord(rng), b = coord(rng);
      // Far-away edges force wide spans with narrow buckets; a narrow x range puts many
      // blocks in one bucket, so emptied blocks are refilled from the last one.
      double x = coord(rng) * 0.5;
      if (round % 7 == 0 && i % 5 == 0) x = 1e9 + coord(rng);
      if (round % 5 == 1) x = coord(rng) % 4;
      edges.push_back(vedge(x, std::min(a, b), std::max(a, b)));
    }
    for (int j = 0; j < nh; ++j) {
      double a = coord(rng), b = coord(rng);
      edges.push_back(hedge(std::min(a, b), std::max(a, b), coord(rng)));
    }
    std::shuffle(edges.begin(), edges.end(), rng);
    const double x_tol = (round % 4) * 1.5;  // 0 exercises the span/count bucket width
    const double y_tol = (round % 3) * 1.0;
    const auto [store, map] = edges_to_intersections(edges, x_tol, y_tol);
    ASSERT_EQ(flatten(map), brute_force(store, x_tol, y_tol)) << "round " << round;
    for (std::size_t i = 1; i < map.size(); ++i)
      EXPECT_TRUE(point_less(map.point(i - 1), map.point(i)));
  }
}

TEST(BucketParamsTest, WorkedExampleAndLimits) {
  std::vector<EdgeObj> v;
  for (double x : {10, 20, 30, 40, 50}) v.push_back(vedge(x, 0, 1));
  const auto p = bucket_params_for_edges(v, 3.0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->min_x, 7.0);
  EXPECT_EQ(p->bucket_width, 6.0);
  EXPECT_EQ(p->bucket_count, 8u);  // span 46
  // Zero tolerance: span / count wide, at least 1.
  const auto z = bucket_params_for_edges(v, 0.0);
  EXPECT_EQ(z->bucket_width, 8.0);
  EXPECT_EQ(z->bucket_count, 6u);
  // A tiny tolerance over a huge span saturates the count instead of overflowing.
  v.push_back(vedge(1e300, 0, 1));
  EXPECT_EQ(bucket_params_for_edges(v, 1e-9)->bucket_count,
            std::numeric_limits<std::size_t>::max());
  EXPECT_FALSE(bucket_params_for_edges({}, 3.0));
  EXPECT_FALSE(bucket_params_for_edges(std::vector<EdgeObj>{hedge(0, 1, 1)}, 3.0));
}

TEST(BucketParamsTest, IndexClampsAndRangeOrders) {
  EXPECT_EQ(bucket_index(7.0, 7.0, 6.0, 8), 0u);
  EXPECT_EQ(bucket_index(-100.0, 7.0, 6.0, 8), 0u);  // left of the first bucket
  EXPECT_EQ(bucket_index(12.99, 7.0, 6.0, 8), 0u);
  EXPECT_EQ(bucket_index(13.0, 7.0, 6.0, 8), 1u);
  EXPECT_EQ(bucket_index(1e6, 7.0, 6.0, 8), 7u);  // right of the last bucket
  EXPECT_EQ(bucket_index(kNaN, 7.0, 6.0, 8), 0u);
  EXPECT_EQ(bucket_index(1e300, -1e300, 1e-300, 8), 0u);  // raw not finite
  EXPECT_EQ(bucket_range(40, 10, 7.0, 6.0, 8), (std::pair<std::size_t, std::size_t>{0, 5}));
}

TEST(ActiveBucketTest, InsertRemoveReuseAndCompaction) {
  ActiveBucket b;
  const EdgeObj e = vedge(1, 0, 1);
  std::vector<ActiveSlot> slots;
  for (std::size_t id = 0; id < 6; ++id) slots.push_back(b.insert(id, e));
  // Lanes fill 0..3 of block 0, then block 1.
  EXPECT_EQ(slots[3].block, 0u);
  EXPECT_EQ(slots[3].lane, 3);
  EXPECT_EQ(slots[4].block, 1u);
  EXPECT_EQ(slots[5].lane, 1);
  EXPECT_EQ(b.len, 6u);
  // A freed lane is reused last-in first-out.
  EXPECT_EQ(b.remove(slots[1]), std::nullopt);
  EXPECT_EQ(b.remove(slots[1]), std::nullopt);  // already clear: nothing happens
  EXPECT_EQ(b.len, 5u);
  const ActiveSlot again = b.insert(9, e);
  EXPECT_EQ(again.block, 0u);
  EXPECT_EQ(again.lane, 1);
  // Emptying block 0 moves block 1 into its place and reports it.
  for (ActiveSlot s : {slots[0], again, slots[2]}) EXPECT_EQ(b.remove(s), std::nullopt);
  EXPECT_EQ(b.remove(slots[3]), 0u);
  ASSERT_EQ(b.blocks.size(), 1u);
  EXPECT_EQ(b.blocks[0].ids[0], 4u);
  EXPECT_EQ(b.active_blocks, std::vector<std::size_t>{0});
  for (const ActiveSlot& s : b.free) EXPECT_EQ(s.block, 0u);
  EXPECT_EQ(b.remove(ActiveSlot{7, 0}), std::nullopt);  // no such block
  EXPECT_EQ(b.len, 2u);
}

TEST(ActiveBucketTest, RemoveActiveEntryFollowsMovedBlocks) {
  std::vector<ActiveBucket> active(1);
  std::vector<std::optional<ActiveEntry>> slots(6);
  const EdgeObj e = vedge(1, 0, 1);
  for (std::size_t id = 0; id < 6; ++id) slots[id] = ActiveEntry{0, active[0].insert(id, e)};
  for (std::size_t id = 0; id < 4; ++id) remove_active_entry(active, slots, id);
  // Edges 4 and 5 now sit in block 0; removing them by id still works.
  EXPECT_EQ(slots[4]->slot.block, 0u);
  remove_active_entry(active, slots, 4);
  remove_active_entry(active, slots, 5);
  remove_active_entry(active, slots, 5);   // already gone
  remove_active_entry(active, slots, 99);  // out of range
  EXPECT_TRUE(active[0].blocks.empty());
  EXPECT_TRUE(active[0].free.empty());
  EXPECT_EQ(active[0].len, 0u);
}

TEST(MatchSimd4Test, EachLaneEachBound) {
  const std::array<double, 4> tops = {0, 53, 0, 0}, bottoms = {100, 100, 47, 100},
                              x0s = {15, 15, 15, 24};
  EXPECT_EQ(match_v_edges_simd4(tops, bottoms, x0s, 50, 7, 23, 3),
            (std::array<bool, 4>{true, true, true, false}));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(IntersectionSweepLimitsTest, PastALimitThePageHasNoIntersections) {
  std::vector<EdgeObj> edges;
  for (int i = 0; i < 10; ++i) {
    edges.push_back(testing::vedge(i * 10.0, 0, 90));
    edges.push_back(testing::hedge(0, 90, i * 10.0));
  }
  EXPECT_EQ(edges_to_intersections(edges, 3, 3, SweepLimits{100, 1000}).second.size(), 100u);
  const auto [store, map] = edges_to_intersections(edges, 3, 3, SweepLimits{99, 1000});
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(store.v.size(), 10u);  // the sorted edges are still handed on
  EXPECT_TRUE(edges_to_intersections(edges, 3, 3, SweepLimits{1000, 20}).second.empty());
}

TEST(IntersectionSweepLimitsTest, FarAwayEdgeAllocatesNoBucketsForTheSpan) {
  // One vertical edge far away makes the bucket count saturate; only occupied buckets exist.
  const std::vector<EdgeObj> edges = {testing::vedge(5, 0, 10), testing::vedge(1e300, 0, 10),
                                      testing::hedge(0, 10, 5), testing::hedge(1e300, 1e300, 7)};
  const auto [store, map] = edges_to_intersections(edges, 1e-3, 3);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.point(0), (TablePoint{5, 5}));
  EXPECT_EQ(map.point(1), (TablePoint{1e300, 7}));
}

}  // namespace
}  // namespace quarnel
