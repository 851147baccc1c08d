#include "table/cell_text.hpp"
#include "table/layout_text.hpp"

#include <gtest/gtest.h>

#include "text_fixtures.hpp"

namespace quarnel {
namespace {

using test::CharMaker;

std::vector<CharId> all_ids(const CharMaker& m) {
  std::vector<CharId> ids;
  for (std::size_t i = 0; i < m.chars.size(); ++i) ids.push_back(i);
  return ids;
}

TEST(CellTextTest, LinesAndDirections) {
  struct Case {
    const char* name;
    TextSettings settings;
    std::string want;
  };
  TextSettings btt;
  btt.line_dir = TextDir::Btt;
  TextSettings rtl;
  rtl.char_dir = TextDir::Rtl;
  const std::vector<Case> cases = {
      {"default", {}, "ab cd\nef"},
      {"lines bottom to top still read top first", btt, "ab cd\nef"},
      // Words and characters are taken right to left, then every line is reversed back.
      {"characters right to left", rtl, "ab cd\nef"},
  };
  for (const Case& c : cases) {
    CharMaker m;
    m.word("ab", 0, 0);
    m.word("cd", 30, 0);     // 20 units after "ab"
    m.word("ef", 0, 14);     // 14 lower
    EXPECT_EQ(extract_text_from_char_ids(m.chars, all_ids(m), c.settings, m.arena), c.want)
        << c.name;
  }
}

TEST(CellTextTest, EmptyAndBlank) {
  CharMaker m;
  EXPECT_EQ(extract_text_from_char_ids(m.chars, {}, {}, m.arena), "");
  m.add(" ", 0, 0, 5, 10);
  EXPECT_EQ(extract_text_from_char_ids(m.chars, all_ids(m), {}, m.arena), "");
}

TEST(CellTextTest, LineClusteringChainsWithinTolerance) {
  CharMaker m;
  m.word("b", 20, 2.9);
  m.word("a", 0, 0);
  EXPECT_EQ(extract_text_from_char_ids(m.chars, all_ids(m), {}, m.arena), "a b");
}

TEST(CellTextTest, ColumnsAreTransposed) {
  CharMaker m;
  // Line direction Ltr: lines are columns by x0; characters of a column go top to bottom.
  m.add("p", 0, 0, 10, 10);
  m.add("q", 0, 10, 10, 20);
  m.add("r", 30, 0, 40, 10);
  TextSettings s;
  s.line_dir = TextDir::Ltr;
  s.char_dir = TextDir::Ttb;
  EXPECT_EQ(textmap_to_string({"pq", "r"}, TextDir::Ltr, TextDir::Ttb), "pr\nq ");
  EXPECT_EQ(textmap_to_string({"pq", "r"}, TextDir::Ltr, TextDir::Btt), "p \nqr");
  EXPECT_EQ(textmap_to_string({"ab", "c"}, TextDir::Rtl, TextDir::Ttb), "ca\n b");
  EXPECT_EQ(extract_text_from_char_ids(m.chars, all_ids(m), s, m.arena), "pr\nq ");
}

TEST(CellTextTest, RightToLeftWordsReadInReadingOrder) {
  // N (neutral), H1 H2 (Hebrew), L (Latin), left to right.
  std::vector<WordObj> words(4);
  words[0].text = "42";
  words[1].text = "\xD7\x90\xD7\x91";  // alef bet
  words[2].text = "\xD7\x92";          // gimel
  words[3].text = "abc";
  const auto out = reorder_visual_words_for_rtl_line(words);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, "abc");
  EXPECT_EQ(out[1].text, "\xD7\x92");
  EXPECT_EQ(out[2].text, "\xD7\x90\xD7\x91");
  EXPECT_EQ(out[3].text, "42");
  EXPECT_EQ(word_bidi_class("42"), WordBidiClass::Neutral);
  EXPECT_EQ(word_bidi_class("\xD8\xA7"), WordBidiClass::Rtl);
  EXPECT_EQ(word_bidi_class("x1"), WordBidiClass::Ltr);
}

TEST(LayoutTextTest, WorkedExample) {
  CharMaker m;
  m.word("ab", 14.5, 13);
  const BBox box{0, 0, 72.5, 39};
  EXPECT_EQ(extract_text_from_char_ids_layout(m.chars, all_ids(m), {}, box, m.arena),
            std::string(10, ' ') + "\n  ab      ");
}

TEST(LayoutTextTest, GridEdgeCases) {
  struct Case {
    const char* name;
    BBox box;
    std::vector<std::pair<std::string, std::pair<double, double>>> words;  // text, (x0, top)
    std::string want;
  };
  const std::vector<Case> cases = {
      // Second word's column rounds below the current column: still one space.
      {"forced space", {0, 0, 0, 0}, {{"abc", {0, 0}}, {"d", {10, 0}}}, "abc d"},
      // Same row count for two lines: still consecutive rows.
      {"lines on consecutive rows", {0, 0, 0, 0}, {{"a", {0, 0}}, {"b", {0, 5}}}, "a\nb"},
      // Narrow box: no fill; low box: trailing break kept.
      {"narrow and low box", {0, 0, 3.0, 6.0}, {{"a", {0, 13}}}, "\na"},
      // Tall box: blank rows of width_chars spaces after the content (height 5, one row used).
      {"blank rows appended", {0, 0, 14.5, 65}, {{"a", {0, 0}}}, "a \n  \n  \n  "},
  };
  for (const Case& c : cases) {
    CharMaker m;
    for (const auto& [t, pos] : c.words) m.word(t, pos.first, pos.second, 2.0, 4.0);
    EXPECT_EQ(extract_text_from_char_ids_layout(m.chars, all_ids(m), {}, c.box, m.arena), c.want)
        << c.name;
  }
}

TEST(LayoutTextTest, FarAwayWordsAreBounded) {
  CharMaker m;
  m.word("a", 0, 0);
  m.word("b", 1e15, 1e15);
  const BBox box{0, 0, 1e300, 1e300};
  const std::string text =
      extract_text_from_char_ids_layout(m.chars, all_ids(m), {}, box, m.arena);
  EXPECT_LT(text.size(), std::size_t{10'000'000});
  EXPECT_NE(text.find('a'), std::string::npos);
  EXPECT_NE(text.find('b'), std::string::npos);
}

TEST(LayoutTextTest, LigatureTakesThreeColumns) {
  CharMaker m;
  m.add("\xEF\xAC\x83", 0, 0, 5, 10);
  m.word("x", 29, 0);  // column 4: three columns for "ffi", then one space
  EXPECT_EQ(extract_text_from_char_ids_layout(m.chars, all_ids(m), {}, {0, 0, 0, 0}, m.arena),
            "ffi x");
}

}  // namespace
}  // namespace quarnel
