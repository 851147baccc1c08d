#include "codec/ccitt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "limits.hpp"

namespace quarnel {
namespace {

// Packs a text of '0'/'1' into bytes, padding the last one with zero bits.
std::vector<std::uint8_t> bits(std::string_view s) {
  std::vector<std::uint8_t> out((s.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

std::vector<std::uint8_t> decode(std::uint64_t width, std::vector<std::vector<std::uint8_t>> pieces,
                                 bool reversed = false) {
  auto d = CCITTFaxDecoder::create(width, false, reversed);
  EXPECT_TRUE(d.has_value());
  for (const auto& p : pieces) d->feedbytes(p);
  return d->close();
}

// Every code of each run-length table read back through the tree gives its run: the tables are
// prefix-free and each code reaches its own leaf.
TEST(CcittTest, RunTreesHoldEveryCode) {
  for (const ccitt::HuffNode* root : {&ccitt::white_tree(), &ccitt::black_tree()}) {
    int leaves = 0;
    double kraft = 0;
    auto walk = [&](auto& self, const ccitt::HuffNode& n, int depth) -> void {
      if (n.kind == ccitt::HuffNode::Kind::Leaf) {
        ++leaves;
        kraft += 1.0 / static_cast<double>(1u << depth);
        return;
      }
      if (n.kind != ccitt::HuffNode::Kind::Branch) return;
      self(self, *n.child[0], depth + 1);
      self(self, *n.child[1], depth + 1);
    };
    walk(walk, *root, 0);
    EXPECT_EQ(leaves, 64 + 27 + 13);
    // The code sets are complete except for the prefix 00000000, where only the end-of-line
    // code (not a run) lives.
    EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 256);
  }
}

TEST(CcittTest, LinesFromCodes) {
  struct Case {
    const char* what;
    std::uint64_t width;
    std::string code;
    bool reversed;
    std::vector<std::uint8_t> want;
  };
  const std::vector<Case> cases = {
      // Horizontal mode, white 3 (1000), black 5 (0011).
      {"horizontal 3+5", 8, "001" "1000" "0011", false, {0xE0}},
      {"horizontal reversed", 8, "001" "1000" "0011", true, {0x1F}},
      // Each V0 on an all-white reference line fills a whole white line.
      {"three V0", 8, "111", false, {0xFF, 0xFF, 0xFF}},
      {"width 10", 10, "1", false, {0xFF, 0xC0}},
      // White 64 (make-up 11011) + white 0 (00110101), then black 2 (11): width 66.
      {"make-up run", 66, "001" "11011" "00110101" "11", false,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      // After the end-of-block code nothing more of the call is decoded.
      {"eofb", 8, "000000000001000000000001" "1111", false, {}},
      // Second line: V0 under the first line's changes copies it.
      {"vertical copies", 8, "001" "1000" "0011" "1" "1", false, {0xE0, 0xE0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.width, {bits(c.code)}, c.reversed), c.want) << c.what;
  }
}

TEST(CcittTest, CodeWordSplitAcrossCalls) {
  const auto all = bits("001" "1000" "0011" "11");
  std::vector<std::uint8_t> a(all.begin(), all.begin() + 1), b(all.begin() + 1, all.end());
  EXPECT_EQ(decode(8, {a, b}), decode(8, {all}));
  EXPECT_EQ(decode(8, {a, b}), (std::vector<std::uint8_t>{0xE0, 0xE0}));
}

TEST(CcittTest, ParserStepsAndLeftOpenStates) {
  auto p = CCITTG4Parser::create(8, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->get_bits(), "");
  p->do_horizontal(3, 2);
  EXPECT_EQ(p->curline(), (std::vector<std::int8_t>{1, 1, 1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(p->curpos(), 5);
  EXPECT_EQ(p->get_bits(), "11100");
  p->do_horizontal(100, 100);  // clipped at the end of the line
  EXPECT_EQ(p->curpos(), 8);
  // Positions and lines a Python caller may set freely stay inside the line.
  p->set_curpos(-1'000'000'000'000);
  p->do_vertical(-5);
  p->set_curpos(INT64_MAX);
  p->do_pass();
  p->do_vertical(INT32_MAX);
  p->set_curline({0, 1});
  p->do_horizontal(10, 10);
  p->do_uncompressed("0101");
  EXPECT_EQ(p->get_bits().size(), 2u);
  auto zero = CCITTG4Parser::create(0, false);
  ASSERT_TRUE(zero);
  zero->feedbytes(bits("1111"));
  EXPECT_EQ(zero->take_completed_lines().size(), 4u);
  EXPECT_FALSE(CCITTG4Parser::create(limits::kMaxFaxWidth + 1, false).has_value());
}

// A few bytes may not ask for a huge bitmap: every 1 bit finishes a line of the full width.
TEST(CcittTest, TinyStreamCannotAskForHugeBitmap) {
  auto d = CCITTFaxDecoder::create(limits::kMaxFaxWidth, false, false);
  ASSERT_TRUE(d);
  d->feedbytes(std::vector<std::uint8_t>(64, 0xFF));  // 512 lines asked for
  EXPECT_TRUE(d->parser().stopped());
  EXPECT_LE(d->buffer().size(), limits::kMaxFaxPixels / 8);
  EXPECT_LE(d->parser().work(), limits::kMaxFaxWork + limits::kMaxFaxWidth * 3);
  // Empty lines still cost their record: the bare parser keeps them.
  auto p = CCITTG4Parser::create(0, false);
  ASSERT_TRUE(p);
  p->feedbytes(std::vector<std::uint8_t>(1 << 20, 0xFF));  // 8 million empty lines asked for
  EXPECT_TRUE(p->stopped());
  EXPECT_LE(p->take_completed_lines().size(), limits::kMaxFaxPixels / 64);
  // A reset starts a new image with fresh budgets: the parser decodes again.
  p->reset();
  EXPECT_FALSE(p->stopped());
  EXPECT_EQ(p->pixels_out(), 0u);
  EXPECT_LE(p->work(), 1u);
  p->feedbytes(bits("1111"));
  EXPECT_EQ(p->take_completed_lines().size(), 4u);
}

TEST(CcittTest, OutputLineAndClose) {
  auto d = CCITTFaxDecoder::create(10, false, false);
  ASSERT_TRUE(d);
  const std::vector<std::int8_t> line = {1, 0, 1};
  d->output_line(0, line);
  EXPECT_EQ(d->close(), (std::vector<std::uint8_t>{0xA0}));
  EXPECT_EQ(d->close(), d->close());
  auto r = CCITTFaxDecoder::create(10, false, true);
  r->output_line(0, line);
  EXPECT_EQ(r->close(), (std::vector<std::uint8_t>{0x40}));
}

}  // namespace
}  // namespace quarnel
