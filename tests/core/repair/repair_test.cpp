#include "document/repair.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "utils/casting.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

using namespace std::literals;

std::string repaired(std::string_view input) {
  auto out = repair_bytes(input);
  EXPECT_TRUE(out.has_value());
  return {out->begin(), out->end()};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(RepairBytesTest, ExchangesReversedCornersInPlace) {
  struct Case {
    std::string in;
    std::string want;  // empty: unchanged
  };
  const std::vector<Case> cases = {
      {"/MediaBox [612 792 0 0]", "/MediaBox [0 0 612 792]"},
      {"/MediaBox [ 0 792 612 0 ]", "/MediaBox [ 0 0 612 792 ]"},  // only y moves; spaces stay
      {"/CropBox[612 0 0.5 792]", "/CropBox[0.5 0 612 792]"},      // tokens of unequal length
      {"/MediaBox [10 0 5 1e3]", "/MediaBox [5 0 10 1e3]"},
      // Every whitespace byte stays where it was, between key and bracket too.
      {"/MediaBox\t\r\n\f [\t612\n792\r0\f0 ]", "/MediaBox\t\r\n\f [\t0\n0\r612\f792 ]"},
      {"/MediaBox [+5 .5 -5. 0]", "/MediaBox [-5. 0 +5 .5]"},
      {"/MediaBox [inf 0 0 1]", "/MediaBox [0 0 inf 1]"},      // the words count as numbers
      {"/MediaBox [1e400 0 5 1]", "/MediaBox [5 0 1e400 1]"},  // overflow reads as infinity
      {"/MediaBox [0 -INFINITY 1 -1]", ""},
      {"/MediaBox [0 5 1 -Infinity]", "/MediaBox [0 -Infinity 1 5]"},
      // Not anchored to syntax: a key inside a string counts.
      {"(/MediaBox [2 0 1 1])", "(/MediaBox [1 0 2 1])"},
      // A key followed by something else is skipped and the search goes on from there.
      {"/MediaBox /MediaBox [612 792 0 0]", "/MediaBox /MediaBox [0 0 612 792]"},
      {"/MediaBox 5 0 R /MediaBox[2 0 1 1]", "/MediaBox 5 0 R /MediaBox[1 0 2 1]"},
      // Every box of the file, both keys.
      {"/MediaBox[2 0 1 1]/CropBox[2 0 1 1]/MediaBox[0 2 1 1]",
       "/MediaBox[1 0 2 1]/CropBox[1 0 2 1]/MediaBox[0 1 1 2]"},
      // An unterminated MediaBox ends only its own pass.
      {"/CropBox [9 9 1 1] /MediaBox [612 792 0 0", "/CropBox [1 1 9 9] /MediaBox [612 792 0 0"},
      // Left alone.
      {"/MediaBox [0 0 612 792]", ""},
      {"/MediaBox 5 0 R", ""},
      {"/MediaBox [0 0 612 792 0]", ""},  // five tokens
      {"/MediaBox [0,0,612,792]", ""},    // one token
      {"/MediaBox [612 792 0]", ""},
      {"/MediaBox []", ""},
      {"/MediaBox [612 792 0 0", ""},  // no closing bracket
      {"/MediaBox", ""},
      {"/MediaBox  \n", ""},
      {"/MediaBox [[612 792 0 0]]", ""},            // brackets do not nest: "[612" is no number
      {"/MediaBox [ /MediaBox [612 792 0 0]", ""},  // the search resumes after the "]"
      {"/TrimBox [612 792 0 0] /BleedBox [2 2 1 1] /ArtBox [2 2 1 1]", ""},
      {"/Mediabox [612 792 0 0]", ""},  // case matters
      {"/MediaBox [nan 0 0 1]", ""},    // NaN compares false
      {"/MediaBox [0 0 0 0]", ""},      // equal corners
      {"/MediaBox [0 0 -0 1]", ""},     // -0 is not less than 0
      {"/MediaBox [612 792 0x0 0]", ""},
      {"/MediaBox [612 792 0 0\xff]", ""},  // not UTF-8, not a number
      // NUL is no whitespace here, unlike in the lexer.
      {"/MediaBox [612 792 0\0 0]"s, ""},
      {"/MediaBox\0[612 792 0 0]"s, ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string want = c.want.empty() ? c.in : c.want;
    const std::string got = repaired(c.in);
    EXPECT_EQ(got, want) << "input: " << c.in;
    EXPECT_EQ(got.size(), c.in.size());
  }
}

TEST(RepairBytesTest, LeavesTheInputUntouched) {
  const std::vector<std::uint8_t> input = {'/', 'C', 'r', 'o', 'p', 'B', 'o', 'x', '[',
                                           '2', ' ', '0', ' ', '1', ' ', '1', ']'};
  const auto copy = input;
  auto out = repair_bytes(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(input, copy);
  EXPECT_EQ(std::string(out->begin(), out->end()), "/CropBox[1 0 2 1]");
}

TEST(RepairBytesTest, HostileShapesKeepTheirBytes) {
  // Many keys whose arrays never close: the MediaBox pass ends at the first of them.
  std::string open_arrays = "/CropBox [9 9 1 1]";
  for (int i = 0; i < 100000; ++i) open_arrays += "/MediaBox[";
  std::string want = open_arrays;
  want.replace(0, 18, "/CropBox [1 1 9 9]");
  EXPECT_EQ(repaired(open_arrays), want);

  // The same keys closed by one bracket at the very end: one array of 100,000 tokens.
  EXPECT_EQ(repaired(open_arrays + "]"), want + "]");

  // Long whitespace runs around and inside a box.
  const std::string ws(1 << 20, ' ');
  const std::string box = "/MediaBox" + ws + "[" + ws + "612" + ws + "792 0 0" + ws + "]";
  const std::string box_want = "/MediaBox" + ws + "[" + ws + "0" + ws + "0 612 792" + ws + "]";
  EXPECT_EQ(repaired(box), box_want);
}

TEST(FixBoxTest, RepairsOnlyItsKey) {
  std::string data = "/MediaBox[2 0 1 1] /CropBox[2 0 1 1]";
  std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
  fix_box(bytes, "/CropBox");
  EXPECT_EQ(data, "/MediaBox[2 0 1 1] /CropBox[1 0 2 1]");
  fix_box(bytes, "");  // an empty key names nothing
  EXPECT_EQ(data, "/MediaBox[2 0 1 1] /CropBox[1 0 2 1]");
  fix_box(bytes, "/MediaBox");
  EXPECT_EQ(data, "/MediaBox[1 0 2 1] /CropBox[1 0 2 1]");
}

TEST(ParseTokensTest, SplitsIntoTokensAndTheirWhitespace) {
  struct Case {
    std::string content;
    std::vector<std::string_view> tokens;
    std::vector<std::string_view> separators;
    std::string_view trailing;
  };
  const std::vector<Case> cases = {
      {"", {}, {}, ""},
      {" \t", {}, {}, " \t"},
      {"612 792 0 0", {"612", "792", "0", "0"}, {"", " ", " ", " "}, ""},
      {"\r\n0\f 1  ", {"0", "1"}, {"\r\n", "\f "}, "  "},
      {"a\0b c"s, {"a\0b"sv, "c"}, {"", " "}, ""},  // NUL belongs to the token
      {"0,0,1,1", {"0,0,1,1"}, {""}, ""},
  };
  for (const auto& c : cases) {
    const BoxTokens t = parse_tokens(c.content);
    EXPECT_EQ(t.tokens, c.tokens) << c.content;
    EXPECT_EQ(t.separators, c.separators) << c.content;
    EXPECT_EQ(t.trailing, c.trailing) << c.content;
    std::string joined;
    for (std::size_t i = 0; i < t.tokens.size(); ++i) {
      joined.append(t.separators[i]);
      joined.append(t.tokens[i]);
    }
    joined.append(t.trailing);
    EXPECT_EQ(joined, c.content);
  }
}

TEST(ReorderBoxContentTest, GivesContentOnlyForFourNumbers) {
  EXPECT_EQ(reorder_box_content(" 612 792 0 0\n"), " 0 0 612 792\n");
  EXPECT_EQ(reorder_box_content("0 0 612 792"), "0 0 612 792");  // in order: same content
  EXPECT_EQ(reorder_box_content("0 0 612"), std::nullopt);
  EXPECT_EQ(reorder_box_content("0 0 612 792 1"), std::nullopt);
  EXPECT_EQ(reorder_box_content("0 0 612 x"), std::nullopt);
  EXPECT_EQ(reorder_box_content(""), std::nullopt);
}

// The repair written out step by step from its description, over full token lists, as an
// oracle for the bounded scan of the library.
std::string reference_repair(std::string data) {
  for (std::string_view key : {"/MediaBox", "/CropBox"}) {
    std::size_t i = 0;
    while (i + key.size() <= data.size()) {
      if (data.compare(i, key.size(), key) != 0) {
        ++i;
        continue;
      }
      std::size_t p = i + key.size();
      while (p < data.size() &&
             std::string_view(" \t\n\f\r").find(data[p]) != std::string_view::npos)
        ++p;
      if (p == data.size() || data[p] != '[') {
        i = p;
        continue;
      }
      const std::size_t close = data.find(']', p);
      if (close == std::string::npos) break;
      const std::string content = data.substr(p + 1, close - p - 1);
      const BoxTokens t = parse_tokens(content);
      if (t.tokens.size() == 4) {
        std::vector<double> v;
        for (auto tok : t.tokens) {
          if (auto x = parse_float_literal(tok)) v.push_back(*x);
        }
        if (v.size() == 4) {
          auto tokens = t.tokens;
          if (v[0] > v[2]) std::swap(tokens[0], tokens[2]);
          if (v[1] > v[3]) std::swap(tokens[1], tokens[3]);
          std::string out;
          for (std::size_t k = 0; k < 4; ++k) out.append(t.separators[k]).append(tokens[k]);
          out.append(t.trailing);
          data.replace(p + 1, content.size(), out);
        }
      }
      i = close + 1;
    }
  }
  return data;
}

TEST(RepairBytesTest, MatchesTheStepByStepRepairOnRandomInput) {
  const std::vector<std::string> keys = {"/MediaBox", "/CropBox", "/Media", "/TrimBox"};
  const std::vector<std::string> spaces = {"", " ", "\n", "\t\r", "\f", "\0"s};
  const std::vector<std::string> words = {"0",  "612", "-3.5", "1e3", ".5", "7", "2",
                                          "10", "nan", "-inf", "x",   "[",  "]", "R"};
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  int changed = 0;
  for (int round = 0; round < 20000; ++round) {
    // Pieces of box-like syntax: a key, whitespace, a bracket, a few words, maybe a closing one.
    std::string input;
    const int boxes = static_cast<int>(rng() % 4);
    for (int b = 0; b < boxes; ++b) {
      input += pick(keys) + pick(spaces);
      if (rng() % 8 != 0) input += "[";
      const int n = static_cast<int>(rng() % 4 == 0 ? rng() % 6 : 4);
      for (int k = 0; k < n; ++k) input += pick(spaces) + (rng() % 4 ? " " : "") + pick(words);
      input += pick(spaces);
      if (rng() % 8 != 0) input += "]";
    }
    const std::string got = repaired(input);
    ASSERT_EQ(got, reference_repair(input)) << "input: " << input;
    changed += got != input;
  }
  EXPECT_GT(changed, 200);  // the inputs do reach the exchanges
}

TEST(RepairBytesTest, RepairsAFileFromReportlab) {
  // reversed-boxes.pdf is repaired-boxes.pdf with four box arrays and one shown string
  // reversed in place; make_repair_fixtures.sh checks the expected file with qpdf and poppler.
  const std::filesystem::path dir =
      std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/fixtures/repair";
  const std::string input = read_file(dir / "reversed-boxes.pdf");
  const std::string want = read_file(dir / "repaired-boxes.pdf");
  ASSERT_FALSE(input.empty());
  ASSERT_NE(input, want);
  EXPECT_EQ(repaired(input), want);
  EXPECT_EQ(repaired(want), want);
}

TEST(RepairBytesTest, CorpusFilesKeepTheirLengthAndSettle) {
  const std::filesystem::path corpus = testing_support::shared_corpus_dir();
  if (!std::filesystem::is_directory(corpus)) {
    GTEST_SKIP() << "corpus folder not found at " << corpus;
  }
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string input = read_file(entry.path());
    const std::string once = repaired(input);
    ASSERT_EQ(once.size(), input.size()) << entry.path();
    // A second repair finds nothing left to exchange.
    EXPECT_EQ(repaired(once), once) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quarnel
