#include "codec/ascii.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quarnel {
namespace {

std::vector<std::uint8_t> v(std::string_view s) {
  return {s.begin(), s.end()};
}
std::vector<std::uint8_t> b(std::initializer_list<int> values) {
  return {values.begin(), values.end()};
}

std::vector<std::uint8_t> a85(std::string_view s,
                              std::size_t max = limits::kMaxDecodedStreamBytes) {
  auto in = v(s);
  return *ascii85decode(in, max);
}
std::vector<std::uint8_t> hex(std::string_view s,
                              std::size_t max = limits::kMaxDecodedStreamBytes) {
  auto in = v(s);
  return *asciihexdecode(in, max);
}

// Plain ASCII85 encoder for round trips: "z" for zero groups, a final group of n bytes as
// n + 1 characters.
std::string a85_encode(const std::vector<std::uint8_t>& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | (k < n ? data[i + k] : 0);
    if (n == 4 && value == 0) {
      out.push_back('z');
      continue;
    }
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    out.append(digits, n + 1);
  }
  return out;
}

TEST(Ascii85Test, KnownVectors) {
  struct Case {
    std::string in;
    std::vector<std::uint8_t> want;
  };
  const std::vector<Case> cases = {
      {"<~87cURDZ~>", v("Hello")},      // one group and a final group of two
      {"87cURDZ", v("Hello")},          // no markers at all
      {"87cURDZ~ignored", v("Hello")},  // a lone "~" ends the data
      {"87cU RD\r\n\tZ", v("Hello")},   // whitespace ignored
      {"87cU{vw|\x80RDZ", v("Hello")},  // bytes past "u" ignored
      {"5l", v("A")},
      {"z", b({0, 0, 0, 0})},
      {"!!z!!!", b({0, 0, 0, 0, 0, 0, 0, 0})},  // "z" inside a group counts as five "!"
      {"!", {}},                                // a single leftover character gives nothing
      {"87cURD", v("Hell")},                    // one leftover character after a group
      {"uuuuu", b({0x08, 0x78, 0x0E, 0xC4})},   // 85^5 - 1 wraps modulo 2^32
      {"<~~>", {}},
      {"~87cURDZ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(a85(c.in), c.want) << c.in;
  // "<~" is a marker only at the very start.
  EXPECT_NE(a85(" <~87cURDZ~>"), v("Hello"));
}

TEST(Ascii85Test, RoundTripWithAndWithoutNoise) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(1001);
  for (auto& x : data) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
  std::fill(data.begin() + 100, data.begin() + 140, 0);  // some "z" groups
  const std::string clean = a85_encode(data);
  EXPECT_EQ(a85("<~" + clean + "~>"), data);
  // Whitespace every few characters sends most blocks down the byte-at-a-time path.
  std::string noisy;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    noisy.push_back(clean[i]);
    if (rng() % 7 == 0) noisy.push_back(rng() % 2 ? ' ' : '\n');
  }
  EXPECT_EQ(a85(noisy), data);
}

TEST(Ascii85Test, OutputStopsAtTheLimit) {
  EXPECT_EQ(a85("87cURDZ", 3), v("Hel"));
  EXPECT_EQ(a85("zzzzzzzzzzzzzzzzzzzzzzzz", 5).size(), 5u);
  EXPECT_EQ(a85("87cURDZ", 0), v(""));
}

TEST(AsciiHexTest, KnownVectors) {
  struct Case {
    std::string in;
    std::vector<std::uint8_t> want;
  };
  const std::vector<Case> cases = {
      {"48656C6C6F>", v("Hello")},
      {"48 65\n6c 6C\t6f", v("Hello")},  // no ">" needed, case ignored
      {"4", b({0x40})},
      {"A", b({0xA0})},
      {"4g8>zz", b({0x48})},  // foreign bytes skipped, ">" ends the data
      {"486>5", b({0x48, 0x60})},
      {">48", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.in), c.want) << c.in;
}

TEST(AsciiHexTest, LongRunsMatchTheByteAtATimePath) {
  std::string digits;
  std::string spaced;
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 300; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 37 + 11);
    want.push_back(byte);
    char pair[3];
    std::snprintf(pair, sizeof pair, i % 2 ? "%02x" : "%02X", byte);
    digits += pair;
    spaced += pair;
    if (i % 5 == 0) spaced += ' ';
  }
  EXPECT_EQ(hex(digits), want);
  EXPECT_EQ(hex(spaced), want);
  // An odd digit count: the last digit is a high nibble.
  auto odd = want;
  odd.push_back(0x70);
  EXPECT_EQ(hex(digits + "7"), odd);
  // A ">" inside a run of digits still ends the data.
  EXPECT_EQ(hex(digits.substr(0, 20) + ">" + digits.substr(20)),
            std::vector<std::uint8_t>(want.begin(), want.begin() + 10));
}

TEST(AsciiHexTest, OutputStopsAtTheLimit) {
  EXPECT_EQ(hex("48656C6C6F", 2), v("He"));
  EXPECT_EQ(hex(std::string(100, 'a'), 3), b({0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(hex("4", 0), v(""));
}

}  // namespace
}  // namespace quarnel
