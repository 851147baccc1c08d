// Counts heap allocations while lexing, to keep the hot path free of them. The replacement
// operator new below serves the whole test program; it only counts while a test asks it to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "parser/ps_lexer.hpp"

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

// Every unaligned form is replaced, so that each allocation and its release meet in malloc and
// free whichever forms the library pairs.
namespace {
void* counted_alloc(std::size_t size) noexcept {
  if (g_counting) ++g_allocations;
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

}  // namespace
}  // namespace quarnel
