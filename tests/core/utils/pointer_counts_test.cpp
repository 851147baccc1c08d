#include "utils/pointer_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace quarnel {
namespace {

// Random adds and removes over a few hundred ids, checked against a node-based map after each
// step. Ids that share their hash's top bits probe past each other, so removes shift entries
// back across the table's end as well as inside it; a shift that skipped an entry would lose
// its count, and one that moved an entry before its home would make the next lookup miss it.
TEST(PointerCountsTest, CountsAsAMapDoesThroughGrowthAndRemoves) {
  for (const std::uintptr_t stride : {std::uintptr_t{16}, std::uintptr_t{4096}, std::uintptr_t{1} << 40}) {
    PointerCounts counts;
    std::unordered_map<const void*, std::size_t> want;
    std::mt19937 random(static_cast<unsigned>(stride));
    std::vector<const void*> ids;
    for (std::uintptr_t k = 1; k <= 300; ++k) ids.push_back(reinterpret_cast<const void*>(k * stride));
    for (int step = 0; step < 20000; ++step) {
      const void* id = ids[random() % ids.size()];
      // Adds a little more often than removes at first, fewer later: the table grows, then
      // empties out again.
      const bool add = random() % 100 < (step < 10000 ? 60u : 40u);
      if (add) {
        const bool first = want[id]++ == 0;
        ASSERT_EQ(counts.add(id), first) << step;
      } else if (auto it = want.find(id); it != want.end()) {
        const bool last = --it->second == 0;
        if (last) want.erase(it);
        ASSERT_EQ(counts.remove(id), last) << step;
      }
      ASSERT_EQ(counts.size(), want.size()) << step;
    }
    // Every id still counted is found with its count: removing it that many times empties it.
    for (const auto& [id, n] : want) {
      for (std::size_t k = 1; k < n; ++k) ASSERT_FALSE(counts.remove(id));
      ASSERT_TRUE(counts.remove(id));
    }
    EXPECT_EQ(counts.size(), 0u);
  }
}

// An id never added is not found, in an empty table and in a full one.
TEST(PointerCountsTest, AnIdNeverAddedIsNotRemoved) {
  PointerCounts counts;
  int a = 0, b = 0;
  EXPECT_FALSE(counts.remove(&a));
  EXPECT_TRUE(counts.add(&a));
  EXPECT_FALSE(counts.remove(&b));
  EXPECT_EQ(counts.size(), 1u);
  EXPECT_TRUE(counts.remove(&a));
}

}  // namespace
}  // namespace quarnel
