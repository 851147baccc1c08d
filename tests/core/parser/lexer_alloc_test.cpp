// Counts heap allocations while lexing, to keep the hot path free of them, and fails one of
// them on demand, to show that the parsers read on after it as if it had not failed. The
// replacement operator new below serves the whole test program; it only counts or fails while
// a test asks it to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/pdf_parser.hpp"
#include "parser/ps_lexer.hpp"
#include "parser/ps_stack_parser.hpp"
#include "token_text.hpp"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
thread_local std::size_t g_bytes = 0;  // asked for while counting
// Allocations left before one fails (none while negative).
thread_local long g_fail_in = -1;
}  // namespace

// Every unaligned form is replaced, so that each allocation and its release meet in malloc and
// free whichever forms the library pairs.
namespace {
void* counted_alloc(std::size_t size) noexcept {
  if (g_counting) {
    ++g_allocations;
    g_bytes += size;
  }
  if (g_fail_in >= 0 && g_fail_in-- == 0) return nullptr;
  return std::malloc(size ? size : 1);
}
void* counted_alloc_or_throw(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_alloc_or_throw(size);
}
void* operator new[](std::size_t size) {
  return counted_alloc_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_alloc(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace quarnel {
namespace {

TEST(LexerAllocationTest, ContentStreamTokensNeedNoHeap) {
  // Numbers, operators, short names and strings (within the small-string buffer), hex
  // strings, arrays, dictionaries and comments: the bulk of every content stream.
  std::string_view content =
      "q 1 0 0 1 72.5 -700.25 cm BT /F1 12 Tf 14.4 TL 72 712 Td (Hello, world) Tj T*\n"
      "[(Qu) -20 (ick) 30.5 (brown)] TJ <48656C6C6F20> Tj ET % comment\n"
      "0.5 0.2 0.1 rg /GS0 gs [3 1] 0 d /P <</MCID 4>> BDC EMC 10 20 m 30 40 l S Q true\n";
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  auto lexer = PSBaseParser::borrowed(bytes);
  std::size_t tokens = 0;
  g_allocations = 0;
  g_counting = true;
  for (;;) {
    auto next = lexer.next_token();
    if (!next || !*next) break;
    ++tokens;
  }
  g_counting = false;
  EXPECT_EQ(lexer.tell(), content.size());
  EXPECT_GT(tokens, 50u);
  EXPECT_EQ(g_allocations, 0u);
}

TEST(ParserAllocationTest, MillionsOfWidthsAreHeldOnceAsNumbers) {
  // A font's "W" written in place with 2,000,000 widths: the numbers are held once, exactly, in
  // a few allocations, not as an object (40 bytes) each in an array grown by doubling.
  constexpr std::size_t kWidths = 2'000'000;
  std::string text = "[0 [";
  text.reserve(kWidths * 5 + 16);
  for (std::size_t i = 0; i < kWidths; ++i) {
    text += std::to_string(250 + i % 500);
    text += i % 97 == 0 ? ".5\n" : " ";
  }
  text += "] 2000000 2000009 300]";
  auto parser = PDFParser::new_borrowed(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  g_allocations = 0;
  g_bytes = 0;
  g_counting = true;
  auto w = parser.parse_object();
  g_counting = false;
  ASSERT_TRUE(w);
  ASSERT_EQ(w->if_numbers(), nullptr);  // an array of objects: a number, an array, three numbers
  const PDFArray& items = *w->if_array();
  ASSERT_EQ(items.size(), 5u);
  const PDFNumbers* widths = items[1].if_numbers();
  ASSERT_NE(widths, nullptr);
  ASSERT_EQ(widths->size(), kWidths);
  EXPECT_EQ((*widths)[0], 250.5);
  EXPECT_FALSE(widths->is_int(0));
  EXPECT_EQ((*widths)[kWidths - 1], 250 + (kWidths - 1) % 500);
  EXPECT_TRUE(widths->is_int(kWidths - 1));
  EXPECT_LE(g_allocations, 16u);
  EXPECT_LE(g_bytes, kWidths * sizeof(double) + kWidths / 8 + 4096);
}

// Runs `fn` with counting and failing paused: the text a walk makes of an item is its own.
template <typename Fn>
auto paused(Fn fn) {
  const long fail_in = g_fail_in;
  const bool counting = g_counting;
  g_fail_in = -1;
  g_counting = false;
  auto out = fn();
  g_fail_in = fail_in;
  g_counting = counting;
  return out;
}

// One item of a walk as text; nothing at its end. Errors are items too.
using Step = std::function<std::optional<std::string>()>;

// The items a parser hands out to its end, the call after a std::bad_alloc made again; with
// `fail_at` set, that allocation of the walk fails. `allocations`: how many the walk made.
std::vector<std::string> walk(const std::function<Step()>& start, long fail_at,
                              std::size_t* allocations = nullptr, int* failures = nullptr) {
  Step step = start();
  std::vector<std::string> items;
  items.reserve(256);
  g_allocations = 0;
  g_counting = true;
  g_fail_in = fail_at;
  for (int calls = 0; calls < 1000; ++calls) {
    std::optional<std::string> item;
    try {
      item = step();
    } catch (const std::bad_alloc&) {
      if (failures != nullptr) ++*failures;
      continue;
    }
    if (!item) break;
    paused([&] { return items.emplace_back(std::move(*item)).size(); });
  }
  g_counting = false;
  g_fail_in = -1;
  if (allocations != nullptr) *allocations = g_allocations;
  return items;
}

constexpr std::string_view kInput =
    "/Name 12 (a string longer than the small-string buffer) [1 2 /Key << /A 1 /B [3 4] >>]\n"
    "<< /Type /Font /Subtype /Type1 /Widths [500 600 700] /FontDescriptor 7 0 R >>\n"
    "3.5 true {1 2 add} -7 <48656C6C6F> /Contents 14 0 R /Kids [3 0 R 4 0 R 5 0 R] 1 0 obj\n"
    "/AFontNameLongerThanTheBuffer <48656C6C6F2C20776F726C6421212121> (another long string)\n"
    "[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33\n"
    "34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63.5]\n"
    "/Last";

std::span<const std::uint8_t> input_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kInput.data()), kInput.size()};
}

std::optional<std::string> token_item(const Result<std::optional<PositionedToken>>& next) {
  return paused([&]() -> std::optional<std::string> {
    if (!next) return "error " + next.error().to_string();
    if (!*next) return std::nullopt;
    return std::to_string((*next)->pos) + " " + testing::token_text((*next)->token);
  });
}

// Every parser, each with the failure at every allocation of its walk.
struct Walked {
  const char* name;
  std::function<Step()> start;
};

std::vector<Walked> walks() {
  return {
      {"lexer",
       [] {
         auto p = std::make_shared<PSBaseParser>(PSBaseParser::borrowed(input_bytes()));
         return Step([p] { return token_item(p->next_token()); });
       }},
      {"stack parser",
       [] {
         auto p = std::make_shared<PSStackParser>(PSStackParser::from_bytes(input_bytes()));
         return Step([p] { return token_item(p->next_object()); });
       }},
      {"PDF parser",
       [] {
         auto p = std::make_shared<PDFParser>(PDFParser::new_borrowed(input_bytes()));
         // Objects without positions: the parser's offset does not count tokens read ahead.
         return Step([p]() -> std::optional<std::string> {
           auto obj = p->parse_object();
           return paused([&]() -> std::optional<std::string> {
             if (!obj) {
               if (obj.error().kind() == PdfError::Kind::UnexpectedEof) return std::nullopt;
               return "error " + obj.error().to_string();
             }
             return testing::object_text(*obj);
           });
         });
       }},
  };
}

TEST(ParserAllocationTest, AWalkAcrossOneFailedAllocationHandsOutTheUnfailedItems) {
  // A token taken from the input and lost with the step that threw left the value being
  // assembled short: a dictionary's keys and values shifted by one, an array without an entry.
  for (const Walked& w : walks()) {
    std::size_t allocations = 0;
    const std::vector<std::string> reference = walk(w.start, -1, &allocations);
    ASSERT_GT(reference.size(), 10u) << w.name;
    ASSERT_GE(allocations, 4u) << w.name;
    int met = 0;
    for (long n = 0; n <= static_cast<long>(allocations); ++n) {
      int failures = 0;
      EXPECT_EQ(walk(w.start, n, nullptr, &failures), reference) << w.name << ", allocation " << n;
      met += failures;
    }
    EXPECT_GT(met, static_cast<int>(allocations) / 2) << w.name;
  }
}

}  // namespace
}  // namespace quarnel
