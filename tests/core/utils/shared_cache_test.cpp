#include "utils/shared_cache.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "utils/page_hold.hpp"

#include "utils/source_key.hpp"

namespace quarnel {
namespace {

using Cache = SharedCache<int, std::string>;

Cache::Made text(std::string s, std::uint64_t bytes = 10) {
  return {std::make_shared<const std::string>(std::move(s)), bytes};
}

TEST(SharedCacheTest, MadeOnceAndShared) {
  Cache cache(MadeKind::Object, 100, 10);
  auto a = cache.get_or_make(1, [] { return text("one"); });
  const std::uint64_t before = made_count(MadeKind::Object);
  auto b = cache.get_or_make(1, [] { return text("other"); });
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(cache.made(), 1u);
  EXPECT_EQ(made_count(MadeKind::Object), before);
}

TEST(SharedCacheTest, ValueInUseIsFoundPastTheBoundAndNeverMadeAgain) {
  // Each value alone passes the bound, so the recent set keeps only the newest: the others are
  // still held by their users and must be found, not made again beside them.
  Cache cache(MadeKind::Object, 5, 10);
  std::vector<std::shared_ptr<const std::string>> held;
  for (int i = 0; i < 50; ++i)
    held.push_back(cache.get_or_make(i, [i] { return text(std::to_string(i)); }));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(cache.get_or_make(i, [] { return text("again"); }).get(), held[i].get());
  }
  EXPECT_EQ(cache.made(), 50u);
}

TEST(SharedCacheTest, RecentValuesLeaveOneAtATime) {
  Cache cache(MadeKind::Object, 30, 100);  // three values of 10 bytes
  for (int i = 0; i < 4; ++i) cache.get_or_make(i, [] { return text("x"); });
  EXPECT_EQ(cache.recent_bytes(), 30u);
  // 0 left (nobody holds it), 1 to 3 stay: only 0 is made again.
  for (int i = 1; i < 4; ++i) cache.get_or_make(i, [] { return text("y"); });
  EXPECT_EQ(cache.made(), 4u);
  cache.get_or_make(0, [] { return text("z"); });
  EXPECT_EQ(cache.made(), 5u);
  // Touching 2 and 3 keeps them; 1 is now the oldest and the one let go for 0.
  EXPECT_EQ(*cache.get_or_make(0, [] { return text("w"); }), "z");
}

TEST(SharedCacheTest, ValueTooLargeForTheRecentSetIsKeptBesideThemAndEmptiesNothing) {
  Cache cache(MadeKind::Object, 30, 100);  // three values of 10 bytes
  for (int i = 0; i < 3; ++i) cache.get_or_make(i, [] { return text("small"); });
  // Users of a value of 100 bytes take turns, each letting it go before the next asks, with
  // the small values asked between them.
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_EQ(*cache.get_or_make(9, [] { return text("large", 100); }), "large");
    for (int i = 0; i < 3; ++i) cache.get_or_make(i, [] { return text("again"); });
  }
  EXPECT_EQ(cache.made(), 4u);
  EXPECT_EQ(cache.recent_bytes(), 30u);
  // Another such value takes its place: one at a time is kept.
  cache.get_or_make(8, [] { return text("other", 100); });
  cache.get_or_make(9, [] { return text("made again", 100); });
  EXPECT_EQ(cache.made(), 6u);
}

TEST(SharedCacheTest, NothingUsableIsRememberedAndTheMapStaysInProportion) {
  Cache cache(MadeKind::Object, 10, 1);
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(cache.get_or_make(-1, [] { return Cache::Made{}; }), nullptr);
  EXPECT_EQ(cache.made(), 1u);
  // Thousands of values used once and dropped: the map sweeps what nobody holds.
  for (int i = 0; i < 10000; ++i) cache.get_or_make(i, [] { return text("v", 1); });
  EXPECT_LE(cache.size(), 2u);
}

TEST(SharedCacheTest, PutKeepsTheValueAlreadySharedAndTheCountBoundKeepsTheRecentOrder) {
  Cache cache(MadeKind::Object, 1000, 3);  // three values, whatever their bytes
  auto first = cache.put(1, text("first"));
  // A value of the key still held is the one everybody shares.
  EXPECT_EQ(cache.put(1, text("second")).get(), first.get());
  EXPECT_EQ(cache.made(), 2u);  // both makers count, as two racing makers do
  for (int i = 2; i <= 3; ++i) cache.put(i, text("v"));
  // Touch the middle one (2), then the oldest (1): 3 is now the least recently used, and the
  // one the recent set lets go of for 4.
  cache.get_or_make(2, [] { return text("again"); });
  cache.get_or_make(1, [] { return text("again"); });
  cache.put(4, text("v"));
  EXPECT_EQ(cache.recent_count(), 3u);
  bool found = false;
  cache.find(3, found);
  EXPECT_FALSE(found);  // and nobody holds it
  for (int i : {1, 2, 4}) {
    cache.find(i, found);
    EXPECT_TRUE(found) << i;
  }
  first.reset();
  // Once let go by every user and the recent set, a key takes the next value put.
  for (int i = 5; i <= 8; ++i) cache.put(i, text("v"));
  EXPECT_EQ(*cache.put(1, text("third")), "third");
}

// A page laid out on a thread of its own, from its start until end() is called.
class PageOnThread {
 public:
  PageOnThread(PageHoldHome& home, Cache& cache, int key, int& makes) {
    std::promise<void> begun;
    auto started = begun.get_future();
    thread_ = std::thread([&, key, begun = std::move(begun)]() mutable {
      PageHold hold(&home);
      cache.get_or_make(key, [&] {
        ++makes;
        return text("every page's");
      });
      begun.set_value();
      end_.get_future().wait();
    });
    started.wait();
  }
  void end() {
    end_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> end_;
  std::thread thread_;
};

TEST(SharedCacheTest, AValueEveryPageUsesStaysWhenPagesSideBySideEndTogether) {
  // Four pages begin together and use one value; three of them end before some values read
  // once each (page objects) come, which over the rounds pass the count bound many times. The
  // fourth page and the page just laid out still use the value: however many pages ended
  // meanwhile, it is never let go for the values read once.
  Cache cache(MadeKind::Object, 1u << 20, 16);
  PageHoldHome home;
  int makes = 0;
  int once = 1000;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::unique_ptr<PageOnThread>> pages;
    for (int i = 0; i < 4; ++i)
      pages.push_back(std::make_unique<PageOnThread>(home, cache, 0, makes));
    for (int i = 0; i < 3; ++i) pages[i]->end();
    for (int i = 0; i < 10; ++i) cache.get_or_make(once++, [] { return text("read once"); });
    pages[3]->end();
  }
  EXPECT_EQ(makes, 1);
}

TEST(SourceKeyTest, StepsNeverRunTogether) {
  const SourceKey base = SourceKey::object(7);
  // A name holding what looks like two steps is one step.
  EXPECT_NE(base.key("a").key("b"), base.key(std::string("a\x01kb", 4)));
  EXPECT_NE(base.key("Font").item(0), base.key("Font").key(std::string(1, '\0')));
  EXPECT_EQ(base.key("Font").key("F1"), SourceKey::object(7).key("Font").key("F1"));
  EXPECT_NE(base.key("W"), base.key("W").with_variant(1));
  EXPECT_NE(SourceKeyHash{}(base.key("a")), SourceKeyHash{}(base.key("b")));
  // The hash carried along the steps is the same however the key was come to.
  const SourceKey via_variant = base.with_variant(3).key("W").item(300);
  const SourceKey via_steps = SourceKey::object(7).key("W").item(300).with_variant(3);
  EXPECT_EQ(via_variant, via_steps);
  EXPECT_EQ(SourceKeyHash{}(via_variant), SourceKeyHash{}(via_steps));
  EXPECT_NE(base.key("W").item(300), base.key("W").item(301));
  EXPECT_NE(SourceKey::object(7).key("W"), SourceKey::object(8).key("W"));
}

}  // namespace
}  // namespace quarnel
