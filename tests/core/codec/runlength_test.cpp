#include "codec/runlength.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel {
namespace {

std::vector<std::uint8_t> v(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> rl(std::vector<std::uint8_t> in,
                             std::size_t max = limits::kMaxDecodedStreamBytes) {
  return *rldecode(in, max);
}

TEST(RunLengthTest, RunsAndQuirks) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> want;
  };
  const std::vector<Case> cases = {
      {{0x02, 'a', 'b', 'c', 0xFE, 'x', 0x80}, v("abcxxx")},
      {{0x00, 'a'}, v("a")},
      {{0xFF, 'q'}, v("qq")},
      {{0x81, 'q'}, std::vector<std::uint8_t>(128, 'q')},
      {{0x7F}, {}},
      // Truncated literal run: its length byte is skipped, then "a" (97) and "b" (98) are read
      // as length bytes whose runs are too short as well.
      {{0x05, 'a', 'b'}, {}},
      // Resynchronising can find a good run: 0x02 wants three bytes and only two follow; after
      // it is skipped, 0x00 copies one byte.
      {{0x02, 0x00, 'z'}, v("z")},
      {{0xFE}, {}},                            // a repeat without its byte ends the data
      {{0x00, 'a', 0x80, 0x00, 'b'}, v("a")},  // 128 ends the data
      {{}, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rl(cases[i].in), cases[i].want) << "case " << i;
  }
}

TEST(RunLengthTest, OutputStopsAtTheLimit) {
  EXPECT_EQ(rl({0x81, 'q', 0x81, 'r'}, 130), [] {
    std::vector<std::uint8_t> want(128, 'q');
    want.insert(want.end(), 2, 'r');
    return want;
  }());
  EXPECT_EQ(rl({0x03, 'a', 'b', 'c', 'd'}, 2), v("ab"));
  EXPECT_EQ(rl({0x00, 'a'}, 0), v(""));
}

}  // namespace
}  // namespace quarnel
