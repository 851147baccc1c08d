#include "layout/textbox_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "layout/spatial_tree.hpp"

namespace quarnel {
namespace {

// A horizontal box whose box is r; `tag` is kept in its index field to recognise it.
TextGroupElement hbox(Rect r, int tag) {
  LTTextBoxHorizontal b;
  b.component = LTComponent(r);
  b.index = tag;
  return TextGroupElement(TextBoxType(b));
}

TextGroupElement vbox(Rect r, int tag) {
  LTTextBoxVertical b;
  b.component = LTComponent(r);
  b.index = tag;
  return TextGroupElement(TextBoxType(b));
}

// The hierarchy as text: a box is its tag, a group is "[a b]".
std::string shape(const TextGroupElement& e);
std::string shape(const LTTextGroup& g) {
  std::string s = "[";
  for (std::size_t i = 0; i < g.elements.size(); ++i) s += (i ? " " : "") + shape(g.elements[i]);
  return s + "]";
}
std::string shape(const TextGroupElement& e) {
  if (const auto* b = e.box()) return std::to_string(box_index(*b));
  return shape(*e.group());
}

// The hierarchy with the two children of every group in text order: which merges happened,
// not which element of a pair came first.
std::string canonical(const TextGroupElement& e);
std::string canonical(const LTTextGroup& g) {
  std::vector<std::string> parts;
  for (const auto& e : g.elements) parts.push_back(canonical(e));
  std::sort(parts.begin(), parts.end());
  std::string s = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? " " : "") + parts[i];
  return s + "]";
}
std::string canonical(const TextGroupElement& e) {
  if (const auto* b = e.box()) return std::to_string(box_index(*b));
  return canonical(*e.group());
}

std::string group_shape(std::vector<TextGroupElement> elems) {
  std::string s;
  for (const LTTextGroup& g : group_textboxes_exact_impl(std::move(elems))) s += shape(g);
  return s;
}

TEST(TextboxGroupingTest, WorkedExampleMergesAndNumbers) {
  std::vector<TextGroupElement> e;
  e.push_back(hbox({0, 0, 10, 10}, 0));   // A
  e.push_back(hbox({12, 0, 22, 10}, 1));  // B
  e.push_back(hbox({0, 20, 10, 30}, 2));  // C
  auto groups = group_textboxes_exact_impl(std::move(e));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(shape(groups[0]), "[[0 1] 2]");
  groups[0].analyze(0.5);
  EXPECT_EQ(shape(groups[0]), "[2 [0 1]]");
  IndexAssigner a;
  a.run(groups[0]);
  std::vector<std::int32_t> order;
  for (const TextBoxType& b : groups[0].collect_textboxes()) order.push_back(box_index(b));
  EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2}));  // C = 0, A = 1, B = 2
  EXPECT_EQ(box_component(groups[0].collect_textboxes()[0]), LTComponent(0, 20, 10, 30));
}

TEST(TextboxGroupingTest, SmallInputs) {
  EXPECT_EQ(group_textboxes_exact_impl({}).size(), 0u);
  std::vector<TextGroupElement> one;
  one.push_back(vbox({1, 2, 3, 4}, 7));
  auto g = group_textboxes_exact_impl(std::move(one));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(shape(g[0]), "[7]");
  EXPECT_FALSE(g[0].vertical);  // a wrapper is never vertical
  EXPECT_EQ(g[0].component, LTComponent(1, 2, 3, 4));
  std::vector<TextGroupElement> two;
  two.push_back(hbox({100, 0, 110, 10}, 0));
  two.push_back(vbox({0, 0, 10, 10}, 1));
  auto t = group_textboxes_exact_impl(std::move(two));
  EXPECT_EQ(shape(t[0]), "[0 1]");  // input order, whatever the position
  EXPECT_TRUE(t[0].vertical);
}

TEST(TextboxGroupingTest, OverlapDefersPairBehindEveryOtherPair) {
  // A and B are the closest pair (distance 1000), but the tall C reaches into their union. The
  // far pair (E, F) at 5000 and (A, C) at 11540 merge first; A never pairs with B directly.
  std::vector<TextGroupElement> e;
  e.push_back(hbox({0, 0, 10, 100}, 0));       // A
  e.push_back(hbox({20, 0, 30, 100}, 1));      // B
  e.push_back(hbox({12, 90, 18, 1000}, 2));    // C
  e.push_back(hbox({1000, 0, 1010, 100}, 3));  // E
  e.push_back(hbox({1060, 0, 1070, 100}, 4));  // F
  EXPECT_EQ(group_shape(std::move(e)), "[[[0 2] 1] [3 4]]");
  // Only touching the union does not defer: C stands on the union's top edge.
  std::vector<TextGroupElement> f;
  f.push_back(hbox({0, 0, 10, 10}, 0));
  f.push_back(hbox({20, 0, 30, 10}, 1));
  f.push_back(hbox({14, 10, 16, 300}, 2));
  EXPECT_EQ(group_shape(std::move(f)), "[[0 1] 2]");
}

TEST(TextboxGroupingTest, EqualDistancesBreakByIds) {
  // Four equal boxes in a row, equal gaps: (0,1), (1,2), (2,3) tie; (0,1) merges first, then
  // (2,3) beats the group's pair with 2, whose first id is the group's (4). The root lists the
  // newer group first: it found the older one.
  std::vector<TextGroupElement> e;
  for (int i = 0; i < 4; ++i) e.push_back(hbox({i * 20.0, 0, i * 20.0 + 10, 10}, i));
  EXPECT_EQ(group_shape(std::move(e)), "[[2 3] [0 1]]");
}

// Merges by scanning all live pairs each round. A pair of two input boxes is keyed in the order
// of their leaf when they share one, else smaller id first; a pair involving a group has the
// newer element first (the newer one's search found it). The lazy search can also meet two
// groups the other way round (an older group's pending search reaching a newer group), which
// changes which of the two comes first in their group and, on an exact tie, which pair merges.
// So this scan is compared on merges only; the exact result, element order included, is
// compared with the unpruned search.
std::string all_pairs_shape(const std::vector<Rect>& boxes) {
  std::vector<SpatialElement> els;
  for (std::size_t i = 0; i < boxes.size(); ++i) els.push_back({boxes[i], i});
  auto [nodes, root] = SpatialNode::build(els);
  std::vector<std::size_t> leaf_of(boxes.size()), pos_in_leaf(boxes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k)
    for (std::size_t p = 0; p < nodes[k].element_indices.size(); ++p) {
      leaf_of[nodes[k].element_indices[p]] = k;
      pos_in_leaf[nodes[k].element_indices[p]] = p;
    }
  struct Live {
    Rect box;
    std::string s;
    std::uint64_t id;
  };
  std::vector<Live> live;
  for (std::size_t i = 0; i < boxes.size(); ++i) live.push_back({boxes[i], std::to_string(i), i});
  const std::uint64_t n = boxes.size();
  std::uint64_t next = n;
  auto area = [](const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); };
  using Key = std::tuple<bool, std::int64_t, std::uint64_t, std::uint64_t>;
  while (live.size() > 1) {
    Key best{true, INT64_MAX, UINT64_MAX, UINT64_MAX};
    std::size_t bi = 0, bj = 0;
    for (std::size_t i = 0; i < live.size(); ++i)
      for (std::size_t j = 0; j < live.size(); ++j) {
        if (i == j) continue;
        const std::uint64_t a = live[i].id, b = live[j].id;
        const bool initial = a < n && b < n;
        if (initial && leaf_of[a] == leaf_of[b]) {
          if (pos_in_leaf[a] > pos_in_leaf[b]) continue;
        } else if (initial ? a > b : a < b) {
          continue;
        }
        const Rect u = live[i].box.united(live[j].box);
        bool skip = false;
        for (std::size_t k = 0; k < live.size(); ++k)
          if (k != i && k != j) {
            const Rect& h = live[k].box;
            if (!(u.x0 >= h.x1 || h.x0 >= u.x1 || u.y0 >= h.y1 || h.y0 >= u.y1)) skip = true;
          }
        const Key key{
            skip,
            dist_key_from_geom(live[i].box, live[j].box, area(live[i].box), area(live[j].box)),
            live[i].id, live[j].id};
        if (key < best) best = key, bi = i, bj = j;
      }
    const std::string& lo_s = std::min(live[bi].s, live[bj].s);
    const std::string& hi_s = std::max(live[bi].s, live[bj].s);
    Live g{live[bi].box.united(live[bj].box), "[" + lo_s + " " + hi_s + "]", next++};
    live.erase(live.begin() + std::max(bi, bj));
    live.erase(live.begin() + std::min(bi, bj));
    live.push_back(g);
  }
  return live[0].s;
}

TEST(TextboxGroupingTest, LazySearchMatchesAllPairsScan) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 2 + rng() % (round < 150 ? 7 : 60);
    const std::uint64_t span = round % 3 == 0 ? 6 : 40;
    std::vector<Rect> boxes;
    for (std::size_t i = 0; i < n; ++i) {
      // A coarse grid makes equal distances and overlaps common.
      const double x = static_cast<double>(rng() % span) * 10,
                   y = static_cast<double>(rng() % span) * 10;
      boxes.push_back({x, y, x + 5 + static_cast<double>(rng() % 3) * 5,
                       y + 5 + static_cast<double>(rng() % 3) * 5});
    }
    std::vector<TextGroupElement> e;
    for (std::size_t i = 0; i < n; ++i) e.push_back(hbox(boxes[i], (int)i));
    const auto got = group_textboxes_exact_impl(e);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(canonical(got[0]), all_pairs_shape(boxes)) << "round " << round;
    // Dropping node pairs that can yield nothing changes nothing, element order included.
    const auto full = detail::group_textboxes_unpruned(std::move(e));
    ASSERT_EQ(shape(got[0]), shape(full[0])) << "round " << round;
  }
}

TEST(TextboxGroupingTest, DroppingDeadNodePairsChangesNothingOnPages) {
  // Paragraph-like boxes in columns, as pages have them, plus scattered small boxes.
  std::mt19937_64 rng(9);
  for (int round = 0; round < 10; ++round) {
    std::vector<TextGroupElement> e;
    const int n = 100 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
      const double col = static_cast<double>(rng() % 3) * 200;
      const double y = static_cast<double>(rng() % 80) * 25;
      const double h = 10 + static_cast<double>(rng() % 3) * 12;
      e.push_back(i % 7 == 0
                      ? hbox({col + static_cast<double>(rng() % 150), y, col + 160, y + 8}, i)
                      : hbox({col, y, col + 150 + static_cast<double>(rng() % 30), y + h}, i));
    }
    const auto fast = group_textboxes_exact_impl(e);
    const auto full = detail::group_textboxes_unpruned(std::move(e));
    ASSERT_EQ(fast.size(), full.size());
    for (std::size_t k = 0; k < fast.size(); ++k)
      ASSERT_EQ(shape(fast[k]), shape(full[k])) << round;
  }
}

TEST(TextboxGroupingTest, LargeInputMergesEveryBoxOnce) {
  std::mt19937_64 rng(5);
  std::vector<TextGroupElement> e;
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    const double x = static_cast<double>(rng() % 500), y = static_cast<double>(rng() % 700);
    e.push_back(hbox({x, y, x + 20, y + 10}, i));
  }
  auto g = group_textboxes_exact_impl(std::move(e));
  ASSERT_EQ(g.size(), 1u);
  auto boxes = g[0].collect_textboxes();
  ASSERT_EQ(boxes.size(), static_cast<std::size_t>(n));
  std::vector<bool> seen(n, false);
  for (const auto& b : boxes) {
    EXPECT_FALSE(seen[box_index(b)]);
    seen[box_index(b)] = true;
  }
}

TEST(TextGroupTest, AnalyzeOrdersByWeightedPosition) {
  std::vector<TextGroupElement> e;
  e.push_back(hbox({100, 0, 110, 10}, 0));
  e.push_back(hbox({50, 0, 60, 10}, 1));
  LTTextGroup h(std::move(e), false);
  h.analyze(0.5);
  EXPECT_EQ(shape(h), "[1 0]");  // same height: smaller x0 first
  std::vector<TextGroupElement> v;
  v.push_back(vbox({50, 0, 60, 100}, 0));
  v.push_back(vbox({100, 0, 110, 100}, 1));
  LTTextGroup g(std::move(v), true);
  g.analyze(0.0);
  EXPECT_EQ(shape(g), "[1 0]");  // vertical: rightmost first
}

TEST(TextGroupTest, NumberingContinuesAcrossGroups) {
  std::vector<TextGroupElement> e1;
  e1.push_back(hbox({0, 0, 1, 1}, -1));
  e1.push_back(hbox({0, 0, 1, 1}, -1));
  std::vector<TextGroupElement> e2;
  e2.push_back(hbox({0, 0, 1, 1}, -1));
  LTTextGroup a(std::move(e1), false), b(std::move(e2), false);
  IndexAssigner n;
  n.run(a);
  n.run(b);
  EXPECT_EQ(box_index(*b.elements[0].box()), 2);
}

TEST(SpatialTreeTest, BuildShapes) {
  std::vector<SpatialElement> els;
  for (int i = 0; i < 9; ++i) els.push_back({Rect{i * 10.0, 0, i * 10.0 + 5, 5}, (std::uint64_t)i});
  auto [one, r1] = SpatialNode::build(std::span(els).first(1));
  EXPECT_EQ(one[r1].stats.second_min_py_id, kNoSecondId);
  auto [eight, r8] = SpatialNode::build(std::span(els).first(8));
  EXPECT_TRUE(eight[r8].is_leaf());
  auto [nine, r9] = SpatialNode::build(els);
  ASSERT_FALSE(nine[r9].is_leaf());
  EXPECT_EQ(nine[*nine[r9].left_child].count, 4u);
  EXPECT_EQ(nine[*nine[r9].right_child].count, 5u);
  EXPECT_EQ(nine[*nine[r9].left_child].element_indices, (std::vector<std::size_t>{0, 1, 2, 3}));
  // A square union box splits on x: centres reversed in x come out sorted by x.
  std::vector<SpatialElement> sq;
  for (int i = 0; i < 9; ++i)
    sq.push_back({Rect{80.0 - i * 10, i * 10.0, 90.0 - i * 10, i * 10.0 + 10}, (std::uint64_t)i});
  auto [s, rs] = SpatialNode::build(sq);
  EXPECT_EQ(s[*s[rs].left_child].element_indices, (std::vector<std::size_t>{8, 7, 6, 5}));
}

TEST(SpatialTreeTest, DynamicInsertSplitsLeaf) {
  std::vector<SpatialElement> els;
  for (int i = 0; i < 8; ++i) els.push_back({Rect{i * 10.0, 0, i * 10.0 + 5, 5}, (std::uint64_t)i});
  DynamicSpatialTree t = DynamicSpatialTree::build(els, 8);
  const std::size_t old_leaf = t.root;
  els.push_back({Rect{-20, 0, -15, 5}, 8});
  const std::size_t leaf = t.insert(els, 8, els[8].first, 8);
  EXPECT_NE(leaf, old_leaf);
  EXPECT_EQ(t.elem_leaf[8], leaf);
  EXPECT_TRUE(t.contains_elem(old_leaf, 8));
  EXPECT_TRUE(t.contains_elem(leaf, 8));
  EXPECT_FALSE(t.contains_elem(leaf, 99));
  EXPECT_EQ(t.nodes[t.root].count, 9u);
  EXPECT_EQ(t.nodes[t.root].stats.bbox, (Rect{-20, 0, 75, 5}));
}

TEST(SpatialTreeTest, LowerBoundAndTotalKey) {
  const NodeStats a = NodeStats::from_bbox_and_id({0, 0, 10, 10}, 0);
  const NodeStats b = NodeStats::from_bbox_and_id({5, 5, 15, 15}, 1);
  // Overlapping: no gap; 10*10 - 100 - 100 = -100, floor -100.
  EXPECT_EQ(calc_dist_lower_bound(a, b), -100);
  EXPECT_EQ(calc_dist_lower_bound(a, a), -100);
  const NodeStats far = NodeStats::from_bbox_and_id({30, 0, 40, 10}, 2);
  EXPECT_EQ(calc_dist_lower_bound(a, far), 30 * 10 - 200);
  const NodeStats m = NodeStats::merge(a, NodeStats::merge(b, far));
  EXPECT_EQ(m.min_py_id, 0u);
  EXPECT_EQ(m.second_min_py_id, 1u);
  EXPECT_LT(f64_total_key(-0.0), f64_total_key(0.0));
  EXPECT_LT(f64_total_key(INFINITY), f64_total_key(NAN));
  EXPECT_LT(f64_total_key(-INFINITY), f64_total_key(-1e300));
  EXPECT_LT(f64_total_key(-2.0), f64_total_key(-1.0));
}

}  // namespace
}  // namespace quarnel
