/*
 * Pins down the rules for interning and storage in PageArena. Texts get keys counted from 1 and
 * colours get ids counted from 0, both in order of first use, and a repeated value gets its old
 * number back. A reset starts both counts again and reuses the memory, so keys and views taken
 * before it no longer hold. An ArenaContext works on the same storage as the arena it came from.
 * The last test uses the bump allocator directly.
 */
#include "arena/page_arena.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "arena/arena_page.hpp"

namespace quarnel {
namespace {

// The repeated "Helvetica" uses up no number, so the empty text gets 3 and not 4.
TEST(PageArenaTest, TextKeysStartAtOneInOrderOfFirstInterning) {
  PageArena arena;
  EXPECT_EQ(arena.intern("Helvetica"), 1u);
  EXPECT_EQ(arena.intern("A"), 2u);
  EXPECT_EQ(arena.intern("Helvetica"), 1u);
  EXPECT_EQ(arena.intern(""), 3u);  // the empty text is a text like any other
  EXPECT_EQ(arena.resolve(1), "Helvetica");
  EXPECT_EQ(arena.resolve(3), "");
}

// Comparing with == would fail in both directions: 0.0 == -0.0 would merge two colours, and NaN !=
// NaN would give the same colour a new id each time.
TEST(PageArenaTest, ColoursAreTheSameOnlyWhenBitIdentical) {
  PageArena arena;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> zero{0.0}, negzero{-0.0}, gray{0.5, 0.5, 0.5}, empty{}, n{nan};
  EXPECT_EQ(arena.intern_color(zero), 0u);
  EXPECT_EQ(arena.intern_color(negzero), 1u);  // -0.0 is another colour
  EXPECT_EQ(arena.intern_color(gray), 2u);
  EXPECT_EQ(arena.intern_color(gray), 2u);
  EXPECT_EQ(arena.intern_color(empty), 3u);
  EXPECT_EQ(arena.intern_color(n), 4u);
  EXPECT_EQ(arena.intern_color(n), 4u);  // same NaN bits, same colour
  // A prefix is not the same colour.
  EXPECT_EQ(arena.intern_color(std::vector<double>{0.5, 0.5}), 5u);
  ASSERT_EQ(arena.color(2).size(), 3u);
  EXPECT_EQ(arena.color(2)[1], 0.5);
  EXPECT_TRUE(std::signbit(arena.color(1)[0]));
}

TEST(PageArenaTest, ResetRestartsKeysAndIdsAndKeepsOneBlock) {
  PageArena arena;
  for (int i = 0; i < 50000; ++i) arena.intern("t" + std::to_string(i));
  arena.intern("B");
  arena.intern_color(std::vector<double>{1, 0, 0});
  arena.intern_color(std::vector<double>{0, 1, 0});
  {
    // The inner scope ends the list's life before reset() takes back the memory it lives in.
    ArenaItemList big(&arena.bump());
    for (int i = 0; i < 20000; ++i) big.push_back(ArenaItem{ArenaChar{}});  // several blocks
  }
  // Without this, finding one block after the reset would prove nothing.
  EXPECT_GT(arena.bump().block_count(), 1u);
  arena.reset();
  EXPECT_EQ(arena.bump().block_count(), 1u);
  EXPECT_EQ(arena.text_count(), 0u);
  // This text had key 50000 before the reset, so an entry left over from then would show up here.
  EXPECT_EQ(arena.intern("t49999"), 1u);
  // One-letter texts (looked up without hashing) restart too.
  EXPECT_EQ(arena.intern("B"), 2u);
  EXPECT_EQ(arena.intern("t0"), 3u);
  EXPECT_EQ(arena.intern("B"), 2u);
  EXPECT_EQ(arena.resolve(2), "B");
  EXPECT_EQ(arena.intern_color(std::vector<double>{0, 1, 0}), 0u);
}

TEST(PageArenaTest, TextsAreRightOnEveryPageOfAReusedArena) {
  // The storage kept between pages is written over: each page reads its own texts, whatever
  // the page before held (a text larger than a block first, many texts, a few).
  PageArena arena;
  const std::string big(40000, 'x');
  const std::vector<std::vector<std::string>> pages = {
      {big, "a", "bc"}, {"bc", "a", "zz"}, {}, {"a", big + "y", "q"}, {"q"}};
  // The second round lets the first page, with its large text, follow a filled arena too.
  for (int round = 0; round < 2; ++round) {
    for (const auto& texts : pages) {
      arena.reset();
      std::vector<TextKey> keys;
      for (const std::string& t : texts) keys.push_back(arena.intern(t));
      // Read back only after the whole page is interned, so a text overwritten by a later one is
      // noticed.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(keys[i], i + 1);
        EXPECT_EQ(arena.resolve(keys[i]), texts[i]);
      }
    }
  }
}

TEST(PageArenaTest, ContextAndArenaReadTheSameStorage) {
  PageArena arena;
  ArenaContext ctx = arena.context();
  EXPECT_EQ(ctx.intern("Tag"), 1u);
  EXPECT_EQ(arena.intern("Tag"), 1u);
  EXPECT_EQ(ctx.intern_color(std::vector<double>{0.25}), 0u);
  EXPECT_EQ(arena.intern_color(std::vector<double>{0.25}), 0u);
  const ArenaLookup& a = arena;
  const ArenaLookup& c = ctx;
  EXPECT_EQ(a.resolve(1), c.resolve(1));
  // Equal addresses show one shared storage, where equal values could also come from two copies.
  EXPECT_EQ(a.color(0).data(), c.color(0).data());
}

TEST(PageArenaTest, InternedTextsStayPutWhileMoreAreAdded) {
  PageArena arena;
  const TextKey k = arena.intern("first");
  const std::string_view before = arena.resolve(k);
  // The number at the end makes each text distinct, so over 4 million bytes are added and the
  // storage has to grow.
  for (int i = 0; i < 100000; ++i) arena.intern(std::string(40, 'a' + i % 26) + std::to_string(i));
  EXPECT_EQ(arena.resolve(k).data(), before.data());
  EXPECT_EQ(arena.resolve(k), "first");
}

TEST(BumpStorageTest, AlignedAllocationsOfAnySize) {
  BumpStorage bump;
  // Three bytes with no alignment need, so that the next request may have to skip bytes to reach a
  // multiple of 8.
  void* a = bump.allocate(3, 1);
  void* b = bump.allocate(8, 8);
  void* c = bump.allocate(std::size_t{1} << 20, 64);  // larger than a block
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % 64, 0u);
  // Writes the last byte, so the full size must really be usable.
  static_cast<char*>(c)[(std::size_t{1} << 20) - 1] = 1;
}

}  // namespace
}  // namespace quarnel
