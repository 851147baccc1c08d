#include "table/edges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "table_test_util.hpp"

namespace quarnel {
namespace {

using testing::hedge;
using testing::vedge;
using testing::word;

void expect_edge(const EdgeObj& e, BBox box, std::optional<Orientation> o, std::string_view type) {
  EXPECT_EQ(e.bbox(), box);
  EXPECT_EQ(e.orientation, o);
  EXPECT_EQ(e.object_type, type);
  EXPECT_EQ(e.width, e.x1 - e.x0);
  EXPECT_EQ(e.height, e.bottom - e.top);
}

TEST(RectToEdgesTest, FourSidesInOrder) {
  const auto e = rect_to_edges(BBox{10, 20, 110, 70});
  ASSERT_EQ(e.size(), 4u);
  expect_edge(e[0], {10, 20, 110, 20}, Orientation::Horizontal, "rect_edge");
  expect_edge(e[1], {10, 70, 110, 70}, Orientation::Horizontal, "rect_edge");
  expect_edge(e[2], {10, 20, 10, 70}, Orientation::Vertical, "rect_edge");
  expect_edge(e[3], {110, 20, 110, 70}, Orientation::Vertical, "rect_edge");
  EXPECT_EQ(e[0].width, 100.0);
  EXPECT_EQ(e[2].height, 50.0);
}

TEST(CurveToEdgesTest, SegmentsAndOrientation) {
  const std::vector<TablePoint> pts = {{0, 0}, {0, 10}, {5, 15}, {9, 15}};
  const auto e = curve_to_edges(pts, "curve_edge");
  ASSERT_EQ(e.size(), 3u);
  expect_edge(e[0], {0, 0, 0, 10}, Orientation::Vertical, "curve_edge");
  expect_edge(e[1], {0, 10, 5, 15}, std::nullopt, "curve_edge");
  expect_edge(e[2], {5, 15, 9, 15}, Orientation::Horizontal, "curve_edge");
  // Points given right to left and bottom to top still give ordered ends.
  const std::vector<TablePoint> back = {{9, 15}, {5, 15}};
  expect_edge(curve_to_edges(back, "curve_edge")[0], {5, 15, 9, 15}, Orientation::Horizontal,
              "curve_edge");
  // The orientation test is strictly below machine epsilon: one ulp at 0.5 is vertical, one ulp
  // at 1.0 (exactly epsilon) is not.
  const std::vector<TablePoint> near = {{0.5, 0}, {std::nextafter(0.5, 1.0), 10}};
  EXPECT_EQ(curve_to_edges(near, "curve_edge")[0].orientation, Orientation::Vertical);
  const std::vector<TablePoint> at_eps = {{1.0, 0}, {std::nextafter(1.0, 2.0), 10}};
  EXPECT_EQ(curve_to_edges(at_eps, "curve_edge")[0].orientation, std::nullopt);
  EXPECT_TRUE(curve_to_edges(std::vector<TablePoint>{{1, 1}}, "curve_edge").empty());
  EXPECT_TRUE(curve_to_edges({}, "curve_edge").empty());
}

TEST(WordsToEdgesTest, HorizontalFromRows) {
  const std::vector<WordObj> words = {word(50, 100, 80, 110), word(200, 100.5, 260, 111)};
  const auto e = words_to_edges_h(words, 1);
  ASSERT_EQ(e.size(), 2u);
  expect_edge(e[0], {50, 100, 260, 100}, Orientation::Horizontal, "word_edge");
  expect_edge(e[1], {50, 111, 260, 111}, Orientation::Horizontal, "word_edge");
  EXPECT_TRUE(words_to_edges_h(words, 3).empty());
  EXPECT_TRUE(words_to_edges_h({}, 0).empty());
}

TEST(WordsToEdgesTest, HorizontalRowsSpanAllKeptRows) {
  // Two rows far apart: each row gives its top and bottom, all spanning both rows' width.
  const std::vector<WordObj> words = {word(10, 200, 30, 210), word(100, 50, 150, 60)};
  const auto e = words_to_edges_h(words, 1);
  ASSERT_EQ(e.size(), 4u);
  const double ys[] = {50, 60, 200, 210};
  for (std::size_t i = 0; i < 4; ++i) {
    expect_edge(e[i], {10, ys[i], 150, ys[i]}, Orientation::Horizontal, "word_edge");
  }
}

TEST(WordsToEdgesTest, VerticalFromLeftAlignedColumn) {
  // Same x0, right ends and centres more than 1.0 apart: only the x0 cluster has 3 words.
  const std::vector<WordObj> words = {word(72, 100, 90, 110), word(72, 120, 100, 130),
                                      word(72, 140, 120, 150)};
  const auto e = words_to_edges_v(words, 3);
  ASSERT_EQ(e.size(), 2u);
  expect_edge(e[0], {72, 100, 72, 150}, Orientation::Vertical, "word_edge");
  expect_edge(e[1], {120, 100, 120, 150}, Orientation::Vertical, "word_edge");
  // No cluster reaches the threshold: no edge at all, not even the right border.
  EXPECT_TRUE(words_to_edges_v(words, 4).empty());
}

TEST(WordsToEdgesTest, VerticalCondensesOverlappingColumnsAndSortsByX) {
  // Two columns of three words; each column is also an x1 and a centre cluster, which overlap
  // the x0 cluster's box and are condensed away. Kept boxes come out left to right.
  std::vector<WordObj> words;
  for (double top : {0.0, 20.0, 40.0}) {
    words.push_back(word(300, top, 340, top + 10));
    words.push_back(word(100, top, 140, top + 10));
  }
  const auto e = words_to_edges_v(words, 3);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].x0, 100.0);
  EXPECT_EQ(e[1].x0, 300.0);
  EXPECT_EQ(e[2].x0, 340.0);
  for (const auto& edge : e) {
    EXPECT_EQ(edge.top, 0.0);
    EXPECT_EQ(edge.bottom, 50.0);
  }
}

TEST(WordsToEdgesTest, VerticalLowThresholdPassesEveryCluster) {
  // With threshold 0 or 1 a single word is a column: its x0 box is kept, its x1 and centre boxes
  // overlap it and are condensed away.
  const std::vector<WordObj> one = {word(10, 0, 20, 5)};
  for (std::size_t threshold : {0u, 1u}) {
    const auto e = words_to_edges_v(one, threshold);
    ASSERT_EQ(e.size(), 2u);
    expect_edge(e[0], {10, 0, 10, 5}, Orientation::Vertical, "word_edge");
    expect_edge(e[1], {20, 0, 20, 5}, Orientation::Vertical, "word_edge");
  }
}

TEST(FilterEdgesTest, OrientationTypeAndLength) {
  EdgeObj slanted = hedge(0, 10, 0);
  slanted.orientation.reset();
  EdgeObj rect_side = vedge(5, 0, 10);
  rect_side.object_type = edge_type::kRectEdge;
  EdgeObj nan_len = vedge(6, 0, 10);
  nan_len.height = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EdgeObj> all = {vedge(1, 0, 2.9), vedge(2, 0, 3.0), hedge(0, 3, 7),
                                    slanted,          rect_side,        nan_len};
  auto xs = [](const std::vector<EdgeObj>& es) {
    std::vector<double> out;
    for (const auto& e : es) out.push_back(e.x0 + e.top);
    return out;
  };
  struct Case {
    std::optional<Orientation> o;
    std::optional<std::string_view> type;
    double min;
    std::vector<double> want;  // x0 + top of the kept edges
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 3.0, {2, 7, 0, 5}},  // slanted measured by width
      {Orientation::Vertical, std::nullopt, 3.0, {2, 5}},
      {Orientation::Vertical, "line", 0.0, {1, 2}},
      {Orientation::Horizontal, std::nullopt, 0.0, {7}},
      {std::nullopt, "rect_edge", 1.0, {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(xs(filter_edges(all, c.o, c.type, c.min)), c.want);
}

}  // namespace
}  // namespace quarnel
