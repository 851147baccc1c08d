#include "utils/shared_value.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarnel {
namespace {

// Counts how many values are alive, so that a test sees exactly when the last handle lets go.
std::atomic<int> g_alive{0};
struct Counted {
  int v = 0;
  explicit Counted(int x) : v(x) { ++g_alive; }
  Counted(const Counted& o) : v(o.v) { ++g_alive; }
  Counted(Counted&& o) noexcept : v(o.v) { ++g_alive; }
  ~Counted() { --g_alive; }
  friend bool operator==(const Counted& a, const Counted& b) { return a.v == b.v; }
};

// A constant lives as long as the program, held there by a static as the library's own are:
// the constants the tests make are held the same way, by their values' addresses, which keep
// them reachable for a leak checker without keeping a counted handle.
void hold_for_the_program(const void* value) {
  static auto* held = new std::vector<const void*>;
  held->push_back(value);
}

TEST(SharedValueTest, ComparesByValueLikeAnOptional) {
  using S = SharedValue<std::string>;
  const S a("x"), a2("x"), b("y"), none;
  struct Case {
    const char* what;
    bool got;
    bool want;
  };
  const Case cases[] = {
      {"equal values in two nodes", a == a2, true},
      {"a handle and its copy", a == S(a), true},
      {"different values", a == b, false},
      {"value against absent", a == none, false},
      {"absent against absent", none == S(), true},
      {"absent against nullopt", none == std::nullopt, true},
      {"value against nullopt", a == std::nullopt, false},
      {"value against a T", a == std::string("x"), true},
      {"value against a literal", a == "x", true},
      {"absent against a T", none == std::string(), false},
      {"value against an optional", a == std::optional<std::string>("x"), true},
      {"absent against an empty optional", none == std::optional<std::string>(), true},
      {"value against an empty optional", a == std::optional<std::string>(), false},
      {"shared node", a.same_as(S(a)), true},
      {"equal values, separate nodes", a.same_as(a2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(none.value_or("dflt"), "dflt");
  EXPECT_EQ(a.value_or("dflt"), "x");
  EXPECT_EQ(none.get(), "");
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
  EXPECT_EQ(std::optional<std::string>(a), std::optional<std::string>("x"));
  EXPECT_EQ(std::optional<std::string>(none), std::nullopt);
}

TEST(SharedValueTest, TheValueLivesExactlyAsLongAsItsLastHandle) {
  ASSERT_EQ(g_alive, 0);
  {
    SharedValue<Counted> a(Counted(7));
    EXPECT_EQ(g_alive, 1);
    SharedValue<Counted> b = a;            // copy
    SharedValue<Counted> c = std::move(b); // move leaves b empty
    EXPECT_FALSE(b.has_value());
    EXPECT_EQ(g_alive, 1);
    a = a;  // self-assignment keeps the value
    EXPECT_EQ(a->v, 7);
    SharedValue<Counted> d(Counted(8));
    d = c;  // drops 8, shares 7
    EXPECT_EQ(g_alive, 1);
    a.reset();
    c = std::nullopt;
    EXPECT_EQ(g_alive, 1);  // d still holds it
    EXPECT_EQ(d->v, 7);
  }
  EXPECT_EQ(g_alive, 0);
}

// Handles to one value copied and dropped on several threads at once: the value is freed once,
// after the last drop (ASan reports a double free or a use after free otherwise).
TEST(SharedValueTest, HandlesCopiedAndDroppedOnManyThreads) {
  ASSERT_EQ(g_alive, 0);
  for (const bool constant : {false, true}) {
    SharedValue<Counted> root =
        constant ? SharedValue<Counted>::constant(Counted(1)) : SharedValue<Counted>(Counted(1));
    if (constant) hold_for_the_program(&*root);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([h = root] {
        std::vector<SharedValue<Counted>> copies;
        for (int round = 0; round < 20; ++round) {
          for (int i = 0; i < 500; ++i) copies.push_back(h);
          for (const auto& c : copies) ASSERT_EQ(c->v, 1);
          copies.clear();
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(g_alive, 1);
    root.reset();
    // A constant is kept for the life of the program; anything else goes with its last handle.
    EXPECT_EQ(g_alive, constant ? 1 : 0);
    g_alive = 0;
  }
}

TEST(SharedStringTest, ReadsAsTextAndAnEmptyHandleAsTheEmptyText) {
  const SharedString a("Helvetica"), empty, c = SharedString::constant(" ");
  hold_for_the_program(&static_cast<const std::string&>(c));
  const std::string& ref = a;
  const std::string_view view = a;
  EXPECT_EQ(ref, "Helvetica");
  EXPECT_EQ(view, "Helvetica");
  EXPECT_EQ(a, SharedString(std::string("Helvetica")));
  EXPECT_FALSE(a == empty);
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(c, " ");
  EXPECT_TRUE(SharedString(c).same_as(c));
  std::string s;
  s = a;
  EXPECT_EQ(s, "Helvetica");
}

}  // namespace
}  // namespace quarnel
