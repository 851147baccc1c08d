#include "codec/lzw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes v(std::string_view s) {
  return {s.begin(), s.end()};
}

// Most-significant-bit-first writer of variable-width codes.
class CodeWriter {
 public:
  void put(std::uint32_t code, std::uint32_t width) {
    buffer_ = (buffer_ << width) | code;
    bits_ += width;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(buffer_ >> bits_));
    }
  }
  Bytes finish() {
    if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(buffer_ << (8 - bits_)));
    bits_ = 0;
    return out_;
  }

 private:
  Bytes out_;
  std::uint64_t buffer_ = 0;
  std::uint32_t bits_ = 0;
};

// Test-only LZW encoder. It tracks the table size the decoder will have when it reads each
// code (one entry behind the encoder's own table) and writes every code in the width the
// decoder expects then. The table is cleared when its next code would reach `table_limit`:
// Ghostscript stops at 4095, a 4096 fills the table to its last 12-bit code.
Bytes lzw_encode(const Bytes& data, int early, std::uint32_t table_limit = 4095) {
  CodeWriter w;
  std::uint32_t decoder_next = 258;
  bool decoder_has_prev = false;
  auto emit = [&](std::uint32_t code) {
    w.put(code, std::min<std::uint32_t>(12, std::bit_width(decoder_next + early)));
    if (code == 256) {
      decoder_next = 258;
      decoder_has_prev = false;
    } else {
      if (decoder_has_prev && decoder_next < 4096) ++decoder_next;
      decoder_has_prev = true;
    }
  };
  std::unordered_map<std::uint32_t, std::uint32_t> dict;  // (prefix code << 8 | byte) -> code
  std::uint32_t next = 258;
  emit(256);
  int current = -1;
  for (std::uint8_t byte : data) {
    if (current < 0) {
      current = byte;
      continue;
    }
    const std::uint32_t key = static_cast<std::uint32_t>(current) << 8 | byte;
    if (auto it = dict.find(key); it != dict.end()) {
      current = static_cast<int>(it->second);
      continue;
    }
    emit(static_cast<std::uint32_t>(current));
    if (next < table_limit) {
      dict[key] = next++;
    } else {
      emit(256);
      dict.clear();
      next = 258;
    }
    current = byte;
  }
  if (current >= 0) emit(static_cast<std::uint32_t>(current));
  emit(257);
  return w.finish();
}

Bytes decode(const Bytes& in, int early, std::size_t max = limits::kMaxDecodedStreamBytes) {
  return *lzwdecode_with_earlychange(in, early, max);
}

Bytes read_fixture(const std::string& name) {
  std::ifstream f(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/lzw/" + name,
                  std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes sample(std::size_t n, std::uint32_t alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& x : out) x = static_cast<std::uint8_t>('a' + rng() % alphabet);
  return out;
}

TEST(LzwTest, StandardExample) {
  // ISO 32000-1, 7.4.4.2: "-----A---B" as the codes 256 45 258 258 65 259 66 257.
  const Bytes encoded = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  EXPECT_EQ(lzwdecode(encoded), v("-----A---B"));
  EXPECT_EQ(decode(encoded, 0), v("-----A---B"));  // every code is 9 bits either way
}

TEST(LzwTest, GhostscriptSamplesInBothModes) {
  // Made by tests/fixtures/lzw/make_lzw_fixtures.sh: 12,000 bytes that pass every width change
  // and a table clear.
  const Bytes input = read_fixture("input.bin");
  ASSERT_EQ(input.size(), 12000u);
  const Bytes early1 = read_fixture("early1.lzw");
  const Bytes early0 = read_fixture("early0.lzw");
  EXPECT_EQ(lzwdecode(early1), input);
  EXPECT_EQ(decode(early1, 2), input);  // any non-zero value means early change
  EXPECT_EQ(decode(early1, -1), input);
  EXPECT_EQ(decode(early0, 0), input);
  // The wrong mode goes astray at the first width change.
  EXPECT_NE(decode(early1, 0), input);
  EXPECT_NE(lzwdecode(early0), input);
  // Our test encoder writes the same bits as Ghostscript.
  EXPECT_EQ(lzw_encode(input, 1), early1);
  EXPECT_EQ(lzw_encode(input, 0), early0);
}

TEST(LzwTest, RoundTripsAcrossWidthChanges) {
  struct Case {
    std::size_t size;
    std::uint32_t alphabet;
  };
  // Sizes chosen to end just before, at and after the 9->10, 10->11 and 11->12 changes, and
  // long enough to clear a full table several times.
  for (const Case c : {Case{0, 2}, Case{1, 2}, Case{300, 256}, Case{600, 256}, Case{2000, 256},
                       Case{5000, 256}, Case{40000, 4}, Case{100000, 40}}) {
    const Bytes data = sample(c.size, c.alphabet, static_cast<std::uint32_t>(c.size));
    for (int early : {0, 1}) {
      for (std::uint32_t limit : {4095u, 4096u}) {
        EXPECT_EQ(decode(lzw_encode(data, early, limit), early), data)
            << "size " << c.size << " early " << early << " limit " << limit;
      }
    }
    EXPECT_EQ(decode(lzw_encode(data, 1), 2), data) << "size " << c.size;
  }
}

TEST(LzwTest, WidthGrowsAtTheRightCode) {
  // 300 distinct two-byte steps: every code after the first is a literal that adds an entry,
  // so the width change falls at a known code. Early change reads the 255th code after the
  // clear in 10 bits, the postponed change the 256th.
  for (int early : {0, 1}) {
    CodeWriter w;
    w.put(256, 9);
    Bytes want;
    for (std::uint32_t m = 1; m <= 300; ++m) {
      const std::uint32_t next = m == 1 ? 258 : 256 + m;  // decoder's next free code
      const std::uint32_t width = std::bit_width(next + static_cast<std::uint32_t>(early));
      const std::uint32_t literal = m % 256;
      w.put(literal, width);
      want.push_back(static_cast<std::uint8_t>(literal));
      if (m == 254 + static_cast<std::uint32_t>(early == 0)) {
        ASSERT_EQ(width, 9u) << early;
      } else if (m == 255 + static_cast<std::uint32_t>(early == 0)) {
        ASSERT_EQ(width, 10u) << early;
      }
    }
    w.put(257, 10);
    EXPECT_EQ(decode(w.finish(), early), want) << early;
  }
}

TEST(LzwTest, StopsQuietlyOnBadInput) {
  {
    // A code beyond the next free one ends decoding; the bytes before it are kept.
    CodeWriter w;
    w.put(256, 9);
    w.put('A', 9);
    w.put('B', 9);
    w.put(300, 9);
    w.put('C', 9);
    EXPECT_EQ(lzwdecode(w.finish()), v("AB"));
  }
  {
    // The code being defined (KwKwK) is valid: "A" then 258 gives "AAA".
    CodeWriter w;
    w.put('A', 9);
    w.put(258, 9);
    w.put(257, 9);
    EXPECT_EQ(lzwdecode(w.finish()), v("AAA"));
  }
  {
    // A table code right after a clear refers to nothing.
    CodeWriter w;
    w.put(256, 9);
    w.put(258, 9);
    EXPECT_EQ(lzwdecode(w.finish()), v(""));
  }
  {
    // End of data stops, whatever follows; no leading clear is needed.
    CodeWriter w;
    w.put('x', 9);
    w.put(257, 9);
    w.put('y', 9);
    EXPECT_EQ(lzwdecode(w.finish()), v("x"));
  }
  {
    // A truncated last code is dropped.
    CodeWriter w;
    w.put('x', 9);
    w.put('y', 9);
    Bytes cut = w.finish();
    cut.pop_back();  // 16 bits: "x" and seven bits of "y"
    EXPECT_EQ(lzwdecode(cut), v("x"));
  }
  EXPECT_EQ(lzwdecode(Bytes{}), v(""));
  EXPECT_EQ(decode(Bytes{}, 0), v(""));
  // Random bytes never crash and never fail.
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    Bytes junk(rng() % 600);
    for (auto& x : junk) x = static_cast<std::uint8_t>(rng());
    EXPECT_TRUE(lzwdecode_with_earlychange(junk, i % 2).has_value());
  }
}

TEST(LzwTest, OutputStopsAtTheLimit) {
  const Bytes data = sample(50000, 2, 9);
  const Bytes encoded = lzw_encode(data, 1);
  for (std::size_t max : {0, 1, 17, 4999, 50000}) {
    EXPECT_EQ(decode(encoded, 1, max), Bytes(data.begin(), data.begin() + max)) << max;
  }
  // A stream of one repeated byte expands fast; the limit holds mid-string.
  const Bytes zeros(200000, 0);
  EXPECT_EQ(decode(lzw_encode(zeros, 1), 1, 12345), Bytes(12345, 0));
}

}  // namespace
}  // namespace quarnel
