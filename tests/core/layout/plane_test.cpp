#include "utils/plane.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace quarnel {
namespace {

struct Item {
  Rect box;
  int tag = 0;
  Rect bbox() const { return box; }
  // Identity by tag, as Python items compare by object identity.
  friend bool operator==(const Item& a, const Item& b) { return a.tag == b.tag; }
};

std::vector<std::size_t> found(const Plane<Item>& p, Rect q) {
  std::vector<std::size_t> out;
  for (auto& [i, item] : p.find_with_indices(q)) out.push_back(i);
  return out;
}

std::vector<std::size_t> sorted(std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(PlaneTest, StrictOverlap) {
  Plane<Item> p;
  const std::vector<Item> items{{{10, 0, 20, 10}, 0}, {{5, 0, 5, 10}, 1}};
  p.extend(items);
  EXPECT_TRUE(p.has_static_tree());
  EXPECT_EQ(found(p, {0, 0, 10, 10}), (std::vector<std::size_t>{1}));  // shares x = 10 only
  EXPECT_EQ(found(p, {0, 0, 10.001, 10}).size(), 2u);
  // A zero-width item strictly inside the query's x range overlaps.
  EXPECT_EQ(found(p, {4, 2, 6, 3}), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(p.find({0, 10, 30, 20}).empty());  // touches the tops only
}

TEST(PlaneTest, BulkLoadOnlyIntoEmptyIndex) {
  Plane<Item> p;
  p.extend(std::vector<Item>{});
  EXPECT_FALSE(p.has_static_tree());
  p.add({{0, 0, 1, 1}, 0});
  p.extend(std::vector<Item>{{{0, 0, 2, 2}, 1}});
  EXPECT_FALSE(p.has_static_tree());  // after an add, everything goes to the dynamic tree
  EXPECT_EQ(sorted(found(p, {0, 0, 5, 5})), (std::vector<std::size_t>{0, 1}));

  Plane<Item> q;
  q.extend(std::vector<Item>{{{0, 0, 1, 1}, 0}, {{2, 2, 3, 3}, 1}});
  q.add({{0, 0, 3, 3}, 2});
  q.extend(std::vector<Item>{{{0.5, 0.5, 1, 1}, 3}});
  EXPECT_EQ(q.static_count(), 2u);
  const auto f = found(q, {0, 0, 5, 5});
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(sorted({f[0], f[1]}), (std::vector<std::size_t>{0, 1}));  // static matches first
  EXPECT_EQ(sorted({f[2], f[3]}), (std::vector<std::size_t>{2, 3}));
}

TEST(PlaneTest, RemoveMarksFirstLiveEqualItem) {
  Plane<Item> p;
  const Item a{{0, 0, 1, 1}, 7};
  p.extend(std::vector<Item>{a, a});
  p.add(a);
  EXPECT_TRUE(p.remove(a));
  EXPECT_EQ(found(p, {0, 0, 1, 1}).size(), 2u);
  EXPECT_TRUE(p.remove(a));
  EXPECT_EQ(found(p, {0, 0, 1, 1}), (std::vector<std::size_t>{2}));
  EXPECT_TRUE(p.remove(a));  // the dynamic entry
  EXPECT_FALSE(p.remove(a));
  EXPECT_EQ(p.alive_count(), 0u);
  EXPECT_FALSE(p.any_with_indices({0, 0, 1, 1}, [](const Item&) { return true; }));
  // An item with a NaN box cannot be located in the dynamic tree; it is still removed from
  // every answer and reported as removed.
  const Item n{{NAN, 0, 1, 1}, 9};
  p.add(n);
  EXPECT_EQ(p.find({0, 0, 1, 1}).size(), 1u);
  EXPECT_TRUE(p.remove(n));
  EXPECT_TRUE(p.find({0, 0, 1, 1}).empty());
}

TEST(PlaneTest, AnyStopsAtPredicate) {
  Plane<Item> p;
  std::vector<Item> items;
  for (int i = 0; i < 100; ++i) items.push_back({{i * 1.0, 0, i + 1.0, 1}, i});
  p.extend(items);
  p.add({{50.5, 0, 51, 1}, 1000});
  int calls = 0;
  EXPECT_TRUE(p.any_with_indices({10, 0, 60, 1}, [&](const Item& it) {
    ++calls;
    return it.tag == 1000;
  }));
  EXPECT_GE(calls, 1);
  EXPECT_FALSE(p.any_with_indices({10, 0, 60, 1}, [](const Item& it) { return it.tag > 5000; }));
}

TEST(PlaneTest, MatchesLinearScanOnRandomBoxes) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 50; ++round) {
    Plane<Item> p;
    std::vector<Item> all;
    auto rnd_box = [&] {
      const double x = static_cast<double>(rng() % 1000), y = static_cast<double>(rng() % 1000);
      // Some boxes reversed: they are indexed by their corners.
      const double w = static_cast<double>(rng() % 60) - 10,
                   h = static_cast<double>(rng() % 60) - 10;
      return Rect{x, y, x + w, y + h};
    };
    const std::size_t bulk = rng() % 300;
    for (std::size_t i = 0; i < bulk; ++i) all.push_back({rnd_box(), (int)i});
    p.extend(all);
    for (int i = 0; i < 50; ++i) {
      all.push_back({rnd_box(), 1000 + i});
      p.add(all.back());
    }
    std::vector<bool> alive(all.size(), true);
    for (int i = 0; i < 20; ++i) {
      const std::size_t k = rng() % all.size();
      EXPECT_EQ(p.remove(all[k]), alive[k]);  // tags are unique: k is the only equal item
      alive[k] = false;
    }
    for (int k = 0; k < 20; ++k) {
      const Rect q = rnd_box();
      std::vector<std::size_t> want;
      for (std::size_t i = 0; i < all.size(); ++i) {
        const Rect h = all[i].box;
        const bool strict = plane_overlaps(q, h);
        // The trees search envelopes (corners ordered); the strict test then decides.
        const Rect qe{std::min(q.x0, q.x1), std::min(q.y0, q.y1), std::max(q.x0, q.x1),
                      std::max(q.y0, q.y1)};
        const Rect he{std::min(h.x0, h.x1), std::min(h.y0, h.y1), std::max(h.x0, h.x1),
                      std::max(h.y0, h.y1)};
        const bool env = !(qe.x0 > he.x1 || he.x0 > qe.x1 || qe.y0 > he.y1 || he.y0 > qe.y1);
        if (alive[i] && strict && env) want.push_back(i);
      }
      ASSERT_EQ(sorted(found(p, q)), want) << "round " << round;
      const bool any = p.any_with_indices(q, [](const Item&) { return true; });
      EXPECT_EQ(any, !want.empty());
    }
  }
}

}  // namespace
}  // namespace quarnel
