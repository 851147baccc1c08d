/*
 * Checks how characters are grouped into words: by gap, blanks and punctuation within a line, by
 * line or column on the page, and by input order when text flow is on. Characters are placed with
 * CharMaker and passed on together with its arena, which holds their texts. Expected results are
 * mostly plain word texts, with boxes and directions checked where they matter.
 */
#include "table/words.hpp"

#include <gtest/gtest.h>

#include "text_fixtures.hpp"

namespace quarnel {
namespace {

using test::CharMaker;

std::vector<std::string> texts(const std::vector<WordObj>& words) {
  std::vector<std::string> out;
  for (const WordObj& w : words) out.push_back(w.text);
  return out;
}

TEST(WordsTest, GapsBlanksPunctuationAndTolerances) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> glyphs;  // text, x0 (each 5 wide, same line)
    TextSettings settings;
    std::vector<std::string> want;
  };
  TextSettings keep_blank;
  keep_blank.keep_blank_chars = true;
  TextSettings hyphen;
  hyphen.split_at_punctuation = "-";
  TextSettings ratio;
  ratio.x_tolerance = 100.0;
  ratio.x_tolerance_ratio = 0.5;  // size 10 -> 5
  // The gap runs from the right side of one glyph to the left side of the next: x0 8.5 after a
  // glyph ending at 5 leaves 3.5, over the default limit, while exactly 3.0 still joins. In the
  // ratio cases the fixed tolerance of 100 would join everything, so the split at 5.5 shows that
  // the ratio takes its place.
  const std::vector<Case> cases = {
      {"gap 3.0 joins", {{"a", 0}, {"b", 8.0}}, {}, {"ab"}},
      {"gap 3.5 splits", {{"a", 0}, {"b", 8.5}}, {}, {"a", "b"}},
      {"overlapping glyphs join in x order", {{"a", 10}, {"b", 9}}, {}, {"ba"}},
      {"blank ends a word", {{"a", 0}, {" ", 5}, {"b", 10}}, {}, {"a", "b"}},
      {"all blank gives nothing", {{" ", 0}, {"\t", 5}}, {}, {}},
      {"empty text ends a word", {{"a", 0}, {"", 5}, {"b", 10}}, {}, {"a", "b"}},
      {"kept blank stays inside", {{"a", 0}, {" ", 5}, {"b", 10}}, keep_blank, {"a b"}},
      {"kept empty text is a word", {{"a", 0}, {"", 5}, {"b", 10}}, keep_blank, {"a", "", "b"}},
      {"hyphen splits", {{"a", 0}, {"-", 5}, {"b", 10}}, hyphen, {"a", "-", "b"}},
      {"ratio 0.5 of size 10: 5.5 splits", {{"a", 0}, {"b", 10.5}}, ratio, {"a", "b"}},
      {"ratio 0.5 of size 10: 5 joins", {{"a", 0}, {"b", 10}}, ratio, {"ab"}},
  };
  for (const Case& c : cases) {
    CharMaker m;
    for (const auto& [t, x] : c.glyphs) m.add(t, x, 0, x + 5, 10);
    EXPECT_EQ(texts(extract_words(m.chars, c.settings, m.arena)), c.want) << c.name;
  }
}

TEST(WordsTest, LigaturesExpandAsOneCharacter) {
  EXPECT_EQ(expand_ligature("\xEF\xAC\x81", true), "fi");
  EXPECT_EQ(expand_ligature("\xEF\xAC\x81", false), "\xEF\xAC\x81");
  EXPECT_EQ(expand_ligature("\xEF\xAC\x83", true), "ffi");
  // A ligature is replaced only when it is the whole text of the character.
  EXPECT_EQ(expand_ligature("a\xEF\xAC\x81", true), "a\xEF\xAC\x81");
  CharMaker m;
  m.add("\xEF\xAC\x81", 0, 0, 5, 10);
  const auto words = extract_word_map(m.refs(), {}, m.arena);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].first.text, "fi");
  // The word text has two letters but maps to one source character, so text length and character
  // count may differ.
  EXPECT_EQ(words[0].second.size(), 1u);
}

TEST(WordsTest, LinesAndWordBoxes) {
  CharMaker m;
  m.word("lo", 30, 20);  // second line
  m.word("hi", 0, 0);
  m.word("yo", 20, 1.5);  // same line as "hi" within y_tolerance, after a gap
  const auto words = extract_words(m.chars, {}, m.arena);
  // The lower line was added first, so this order shows that lines are sorted by their top.
  EXPECT_EQ(texts(words), (std::vector<std::string>{"hi", "yo", "lo"}));
  EXPECT_EQ(words[0].x0, 0.0);
  EXPECT_EQ(words[0].x1, 10.0);
  EXPECT_EQ(words[0].width, 10.0);
  EXPECT_EQ(words[0].direction, TextDir::Ltr);
}

TEST(WordsTest, RotatedTextFormsColumns) {
  CharMaker m;
  // A column at x0 50, characters top to bottom given out of order; a second column at x0 80.
  m.add("b", 50, 10, 60, 20, false);
  m.add("a", 50, 0, 60, 10, false);
  m.add("z", 80, 0, 90, 10, false);
  auto words = extract_words(m.chars, {}, m.arena);
  EXPECT_EQ(texts(words), (std::vector<std::string>{"ab", "z"}));
  EXPECT_EQ(words[0].direction, TextDir::Ttb);
  TextSettings btt;
  // Only the reading direction inside a column turns round; the columns themselves still run from
  // left to right.
  btt.vertical_ttb = false;
  words = extract_words(m.chars, btt, m.arena);
  EXPECT_EQ(texts(words), (std::vector<std::string>{"ba", "z"}));
  EXPECT_EQ(words[0].direction, TextDir::Btt);
}

TEST(WordsTest, TextFlowKeepsInputOrder) {
  CharMaker m;
  m.add("a", 10, 0, 15, 10);
  m.add("b", 15, 0, 20, 10);
  m.add("c", 0, 0, 5, 10);  // comes back to the left: a new word
  TextSettings flow;
  flow.use_text_flow = true;
  EXPECT_EQ(texts(extract_words(m.chars, flow, m.arena)), (std::vector<std::string>{"ab", "c"}));
  // Sorted by x, "c" comes first and ends at 5, and the gap of 5 before "a" keeps it a separate
  // word.
  EXPECT_EQ(texts(extract_words(m.chars, {}, m.arena)), (std::vector<std::string>{"c", "ab"}));
}

// A plain less-than on NaN is no valid ordering for std::sort, whose behaviour is then undefined.
// The grouping of the words is left open. As each text is one byte, a total of 40 shows that no
// character was lost or repeated.
TEST(WordsTest, NaNCoordinatesDoNotBreakSorting) {
  CharMaker m;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 40; ++i) m.add("x", i % 3 == 0 ? nan : i * 7.0, i % 5 == 0 ? nan : 0, i * 7.0 + 5, 10);
  const auto words = extract_words(m.chars, {}, m.arena);
  std::size_t total = 0;
  for (const auto& w : words) total += w.text.size();
  EXPECT_EQ(total, 40u);
}

}  // namespace
}  // namespace quarnel
