#include <gtest/gtest.h>

#include "layout/arena.hpp"
#include "layout_fixtures.hpp"

namespace quarnel {
namespace {

using test::ch;

// Lines as "elements|elements", each element its text ("_" for a word space, "$" for a line
// end), prefixed "v:" for vertical lines.
std::string lines_of(const std::vector<LTChar>& chars, LAParams p = {}) {
  LayoutArena a;
  for (const LTChar& c : chars) a.push_char(c);
  std::string out;
  for (LineId id : group_objects_arena(p, a)) {
    if (!out.empty()) out += '|';
    if (a.lines[id].vertical) out += "v:";
    for (const ArenaElem& e : a.lines[id].elements) {
      const std::string t(e.is_anno ? std::string_view(a.annos[e.id].text) : a.chars[e.id].text);
      out += t == " " ? "_" : t == "\n" ? "$" : t;
    }
  }
  return out;
}

TEST(LineGroupingTest, PairCases) {
  LAParams vert;
  vert.detect_vertical = true;
  struct Case {
    const char* what;
    std::vector<LTChar> chars;
    LAParams p;
    const char* want;
  };
  const Case cases[] = {
      {"gap 2 > word margin 1 makes a word space",
       {ch("A", 0, 0, 10, 10), ch("B", 12, 0, 22, 10)},
       {},
       "A_B$"},
      {"gap 0.5 makes no space", {ch("A", 0, 0, 10, 10), ch("B", 10.5, 0, 20.5, 10)}, {}, "AB$"},
      {"gap 25 breaks the line", {ch("A", 0, 0, 10, 10), ch("B", 35, 0, 45, 10)}, {}, "A$|B$"},
      {"overlap 4 is not above 5", {ch("A", 0, 0, 10, 10), ch("B", 12, 6, 22, 16)}, {}, "A$|B$"},
      {"stacked, horizontal only", {ch("A", 0, 10, 10, 20), ch("B", 0, 0, 10, 10)}, {}, "A$|B$"},
      {"stacked, vertical detected",
       {ch("A", 0, 10, 10, 20), ch("B", 0, 0, 10, 10)},
       vert,
       "v:AB$"},
      {"same box, both tests hold", {ch("A", 0, 0, 10, 10), ch("B", 0, 0, 10, 10)}, vert, "A$|B$"},
      {"C is placed with D, not when the first line breaks",
       {ch("A", 0, 0, 10, 10), ch("B", 10, 0, 20, 10), ch("C", 0, 100, 10, 110),
        ch("D", 10, 100, 20, 110)},
       {},
       "AB$|CD$"},
      {"B fails with A but joins C",
       {ch("A", 0, 100, 10, 110), ch("B", 0, 0, 10, 10), ch("C", 10, 0, 20, 10)},
       {},
       "A$|BC$"},
      {"single character", {ch("A", 0, 0, 10, 10)}, {}, "A$"},
      {"empty texts take part", {ch("", 0, 0, 10, 10), ch("", 10, 0, 20, 10)}, {}, "$"},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.chars, c.p), c.want) << c.what;
  EXPECT_EQ(lines_of({}), "");
}

TEST(LineGroupingTest, WordSpaceFollowsTrackerAndMargin) {
  LAParams zero;
  zero.word_margin = 0;
  // Every positive gap is a word space with a zero margin.
  EXPECT_EQ(lines_of({ch("A", 0, 0, 10, 10), ch("B", 10.01, 0, 20, 10)}, zero), "A_B$");
  // The tracker is the last character's edge, not the line's: B steps back to 8, so C at 9.5
  // is 1.5 away (a space), although it starts before the line's right edge 10.
  EXPECT_EQ(lines_of({ch("A", 0, 0, 10, 10), ch("B", 2, 0, 8, 10), ch("C", 9.5, 0, 19.5, 10)}),
            "AB_C$");
}

TEST(LineGroupingTest, LineBoxIsUnionOfCharacters) {
  LayoutArena a;
  a.push_char(ch("A", 0, 0, 10, 10));
  a.push_char(ch("B", 12, 1, 22, 11));
  const auto ids = group_objects_arena({}, a);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(a.lines[ids[0]].component, LTComponent(0, 0, 22, 11));
  const TextLineType l = a.materialize_line(ids[0]);
  EXPECT_EQ(line_text(l), "A B\n");
}

TEST(LineGroupingTest, VerticalLineWordSpace) {
  LAParams vert;
  vert.detect_vertical = true;
  // 3 units down between characters is more than 0.1 x 10.
  EXPECT_EQ(lines_of({ch("A", 0, 30, 10, 40), ch("B", 0, 17, 10, 27)}, vert), "v:A_B$");
}

}  // namespace
}  // namespace quarnel
