// Freeing a reading-order hierarchy must neither recurse (groups nest as deep as a page has
// boxes) nor allocate: a destructor that allocates ends the process when memory has run out.
// The replacement operator new of heap_counter.hpp serves the whole test program; it only counts
// while a test asks it to.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "layout/types/group.hpp"

#include "../../../bench/heap_counter.hpp"

namespace quarnel {
namespace {

TextGroupElement box(int tag) {
  LTTextBoxHorizontal b;
  b.component = LTComponent(Rect{0, 0, 1, 1});
  b.index = tag;
  return TextGroupElement(TextBoxType(b));
}

// A chain `depth` groups deep; each level holds boxes around its nested group, which sits first,
// in the middle or last.
std::unique_ptr<LTTextGroup> chain(int depth, int where) {
  auto root = std::make_unique<LTTextGroup>();
  LTTextGroup* g = root.get();
  for (int i = 0; i < depth; ++i) {
    auto child = std::make_unique<LTTextGroup>();
    LTTextGroup* next = child.get();
    if (where != 0) g->elements.push_back(box(i));
    g->elements.emplace_back(std::move(child));
    if (where != 2) g->elements.push_back(box(i));
    g = next;
  }
  g->elements.push_back(box(-1));
  return root;
}

// Random shapes: every group holds up to four boxes and nested groups in random order.
std::unique_ptr<LTTextGroup> bushy(std::size_t groups, unsigned seed) {
  std::mt19937 rng(seed);
  auto root = std::make_unique<LTTextGroup>();
  std::vector<LTTextGroup*> all{root.get()};
  for (std::size_t i = 1; i < groups; ++i) {
    LTTextGroup* parent = all[rng() % all.size()];
    for (unsigned b = rng() % 3; b > 0; --b) parent->elements.push_back(box(static_cast<int>(i)));
    auto child = std::make_unique<LTTextGroup>();
    all.push_back(child.get());
    parent->elements.emplace_back(std::move(child));
  }
  return root;
}

long long allocations_while(const std::function<void()>& f) {
  g_allocations.store(0);
  g_counting.store(true);
  f();
  g_counting.store(false);
  return g_allocations.load();
}

TEST(GroupTeardownTest, DeepAndBushyTreesAreFreedWithoutAllocating) {
  struct Case {
    const char* name;
    std::unique_ptr<LTTextGroup> tree;
  };
  Case cases[] = {
      {"nested group first", chain(300000, 0)},
      {"nested group in the middle", chain(300000, 1)},
      {"nested group last", chain(300000, 2)},
      {"random shapes", bushy(100000, 7)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocations_while([&] { c.tree.reset(); }), 0);
  }
}

TEST(GroupTeardownTest, AGroupHeldByValueAndReassignedFreesItsOldTree) {
  LTTextGroup g;
  g.elements.emplace_back(chain(200000, 1));
  LTTextGroup other;
  other.elements.push_back(box(1));
  EXPECT_EQ(allocations_while([&] { g = std::move(other); }), 0);
  ASSERT_EQ(g.elements.size(), 1u);
  EXPECT_EQ(box_index(*g.elements[0].box()), 1);
}

}  // namespace
}  // namespace quarnel
