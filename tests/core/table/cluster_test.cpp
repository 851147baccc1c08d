/*
 * Checks one-dimensional clustering and the bounding-box helpers of the table code against small
 * inputs with results worked out by hand. The clustering tests go from plain numbers, through the
 * map from a value to its cluster index, to whole objects grouped by a key. The box tests cover
 * overlap and the union of word or character boxes. NaN, infinity, signed zero and empty input get
 * cases of their own, since ordinary comparisons treat them specially.
 */
#include "table/cluster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::word;
using Clusters = std::vector<std::vector<double>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ClusterListTest, Cases) {
  struct Case {
    std::vector<double> xs;
    double tolerance;
    Clusters want;
  };
  const std::vector<Case> cases = {
      {{3.0, 1.0, 2.0, 10.0}, 1.0, {{1.0, 2.0, 3.0}, {10.0}}},
      // tolerance exactly 0 keeps equal values apart
      {{1.0, 1.0}, 0.0, {{1.0}, {1.0}}},
      {{1.0, 1.0}, 0.5, {{1.0, 1.0}}},
      // chaining compares with the previous value, not the cluster's first: one wide cluster
      {{0.0, 0.9, 1.8, 2.7, 3.6}, 1.0, {{0.0, 0.9, 1.8, 2.7, 3.6}}},
      // the bound is inclusive
      {{0.0, 1.0, 2.5}, 1.0, {{0.0, 1.0}, {2.5}}},
      {{}, 1.0, {}},
      {{4.0}, 1.0, {{4.0}}},
  };
  // Vectors compare in order, so this fixes the order of the clusters as well as the ascending
  // values inside each one.
  for (const Case& c : cases) EXPECT_EQ(cluster_list(c.xs, c.tolerance), c.want);
}

TEST(ClusterListTest, NaNOpensItsOwnClusterAfterTheNumbers) {
  const Clusters got = cluster_list({kNaN, 1.0, kNaN, 1.5}, 1.0);
  // An assertion, because the lines below index all three clusters.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::vector<double>{1.0, 1.5}));
  // NaN never equals itself, so these clusters cannot be compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(got[1][0]) && std::isnan(got[2][0]));
}

TEST(MakeClusterDictTest, Cases) {
  const ClusterDict d = make_cluster_dict({5.0, 1.0, 1.0, 1.5}, 1.0);
  // Four inputs give three keys because the two 1.0 values share one; 1.0 and 1.5 chain into
  // cluster 0, and 5.0 opens cluster 1.
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d.at(key_f64(1.0)), 0u);
  EXPECT_EQ(d.at(key_f64(1.5)), 0u);
  EXPECT_EQ(d.at(key_f64(5.0)), 1u);

  // -0.0 and 0.0 are one key.
  const ClusterDict z = make_cluster_dict({0.0, -0.0}, 0.0);
  EXPECT_EQ(z.size(), 1u);
  // Both zeros must count as one value here, although cluster_list at tolerance 0 would split
  // them.
  EXPECT_EQ(z.at(key_f64(-0.0)), 0u);
  EXPECT_EQ(z.at(key_f64(0.0)), 0u);

  // Equal infinities are not collapsed (their difference is NaN) but still chain together.
  const ClusterDict inf = make_cluster_dict({kInf, 1.0, kInf}, 1.0);
  EXPECT_EQ(inf.at(key_f64(kInf)), 1u);
  EXPECT_TRUE(make_cluster_dict({}, 1.0).empty());
}

TEST(ClusterObjectsTest, GroupsAndOrder) {
  const std::vector<WordObj> words = {word(0, 10, 5, 20), word(0, 30, 5, 40), word(0, 10.5, 5, 20)};
  auto top = [](const WordObj& w) { return w.top; };
  auto tops = [](const std::vector<std::vector<WordObj>>& groups) {
    std::vector<std::vector<double>> out;
    for (const auto& g : groups) {
      out.emplace_back();
      for (const auto& w : g) out.back().push_back(w.top);
    }
    return out;
  };
  EXPECT_EQ(tops(cluster_objects<WordObj>(words, top, 1.0, false)),
            (Clusters{{10.0, 10.5}, {30.0}}));
  // With the last argument true the input order is kept, so 10.5 is compared with 30 before it,
  // not with 10, and opens a third group.
  EXPECT_EQ(tops(cluster_objects<WordObj>(words, top, 1.0, true)),
            (Clusters{{10.0}, {30.0}, {10.5}}));
  EXPECT_TRUE(cluster_objects<WordObj>({}, top, 1.0, false).empty());
}

TEST(BBoxOverlapTest, Cases) {
  struct Case {
    BBox a, b;
    std::optional<BBox> overlap;
    bool strict;
  };
  const std::vector<Case> cases = {
      // a shared side overlaps, with zero width
      {{0, 0, 10, 10}, {10, 0, 20, 10}, BBox{10, 0, 10, 10}, false},
      // a shared corner point does not
      {{0, 0, 10, 10}, {10, 10, 20, 20}, std::nullopt, false},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, BBox{5, 5, 10, 10}, true},
      {{0, 0, 10, 10}, {11, 0, 20, 10}, std::nullopt, false},
      // a NaN coordinate is ignored by min and max
      {{kNaN, 0, 10, 10}, {5, 5, 20, 20}, BBox{5, 5, 10, 10}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bbox_overlap(c.a, c.b), c.overlap);
    // The strict test is false for the zero-width overlap too, not only where there is none.
    EXPECT_EQ(bbox_overlap_strict(c.a, c.b), c.strict);
  }
}

TEST(BBoxFromWordsTest, IgnoresNaNAndEmptyIsInverted) {
  const std::vector<WordObj> words = {word(5, 2, 8, 9), word(kNaN, 1, 12, kNaN)};
  // The second word adds only its top 1 and right end 12; its NaN sides leave 5 and 9 from the
  // first.
  EXPECT_EQ(bbox_from_words(words), (BBox{5, 1, 12, 9}));
  // These are the starting values for a running min and max, so an empty box has its left side
  // beyond its right.
  EXPECT_EQ(bbox_from_words({}), (BBox{kInf, kInf, -kInf, -kInf}));
  // The last four values run x0, x1, top, bottom, while BBox takes x0, top, x1, bottom.
  CharObj a{1, 3, 4, 5, 6};
  std::vector<const CharObj*> refs = {&a};
  EXPECT_EQ(bbox_from_chars(refs), (BBox{3, 5, 4, 6}));
}

}  // namespace
}  // namespace quarnel
