#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layout_fixtures.hpp"

namespace quarnel {
namespace {

using test::box_texts;
using test::ch;
using test::page_of;
using test::text_boxes;
using test::word;

void append(std::vector<LTChar>& to, const std::vector<LTChar>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// A paragraph of three 200-wide lines of height 10, 12 apart, top line's bottom at y.
void paragraph(std::vector<LTChar>& to, const std::string& tag, double x, double y) {
  for (int i = 0; i < 3; ++i) {
    std::string line = tag + std::to_string(i);
    line.resize(40, 'x');
    append(to, word(line, x, y - 12 * i));
  }
}

LAParams without_flow() {
  LAParams p;
  p.boxes_flow.reset();
  return p;
}

TEST(PageAnalysisTest, TwoColumnPageReadsColumnByColumn) {
  std::vector<LTChar> chars;
  // Drawn row by row, as a producer might: the reading order must still be by column.
  paragraph(chars, "LA", 50, 700);
  paragraph(chars, "RA", 350, 700);
  paragraph(chars, "LB", 50, 654);
  paragraph(chars, "RB", 350, 654);
  LTPage page = page_of(chars);
  page.analyze(LAParams{});

  const auto texts = box_texts(page);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].substr(0, 3), "LA0");
  EXPECT_EQ(texts[1].substr(0, 3), "LB0");
  EXPECT_EQ(texts[2].substr(0, 3), "RA0");
  EXPECT_EQ(texts[3].substr(0, 3), "RB0");
  const auto boxes = text_boxes(page);
  for (std::size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(box_index(*boxes[i]), (int)i);
  // Lines of a box top first.
  EXPECT_EQ(texts[0].substr(41, 3), "LA1");

  // The hierarchy: one root of two column groups, each holding its two paragraphs.
  ASSERT_TRUE(page.groups());
  ASSERT_EQ(page.groups()->size(), 1u);
  const LTTextGroup& root = (*page.groups())[0];
  ASSERT_EQ(root.elements.size(), 2u);
  for (int col = 0; col < 2; ++col) {
    const LTTextGroup* g = root.elements[col].group();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->elements.size(), 2u);
    ASSERT_TRUE(g->elements[0].box());
    EXPECT_EQ(box_index(*g->elements[0].box()), 2 * col);
    EXPECT_EQ(box_index(*g->elements[1].box()), 2 * col + 1);
  }
  EXPECT_EQ(root.component, LTComponent(50, 630, 550, 710));

  // Without boxes_flow the boxes go by position, row by row, and stay unnumbered.
  LTPage flat = page_of(chars);
  flat.analyze(without_flow());
  const auto ft = box_texts(flat);
  ASSERT_EQ(ft.size(), 4u);
  EXPECT_EQ(ft[0].substr(0, 3), "LA0");
  EXPECT_EQ(ft[1].substr(0, 3), "RA0");
  EXPECT_EQ(ft[2].substr(0, 3), "LB0");
  EXPECT_EQ(ft[3].substr(0, 3), "RB0");
  for (const TextBoxType* b : text_boxes(flat)) EXPECT_EQ(box_index(*b), -1);
  EXPECT_FALSE(flat.groups());
}

TEST(PageAnalysisTest, PositionOrderComparesThousandths) {
  std::vector<LTChar> chars;
  append(chars, word("right", 100, 700));
  append(chars, word("left", 50, 700.0004));
  LTPage page = page_of(chars);
  page.analyze(without_flow());
  EXPECT_EQ(box_texts(page), (std::vector<std::string>{"left\n", "right\n"}));
}

TEST(PageAnalysisTest, PageWithoutCharactersIsUntouched) {
  LTPage page(1, {0, 0, 100, 100}, 0);
  page.add(LTRect::create(1, {0, 0, 10, 10}, true, false, false, std::nullopt, std::nullopt));
  page.add(LTAnno{" "});
  page.container.groups.emplace();
  page.analyze(LAParams{});
  ASSERT_EQ(page.container.items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LTRect>(page.container.items[0]));
  EXPECT_TRUE(std::holds_alternative<LTAnno>(page.container.items[1]));
  ASSERT_TRUE(page.groups());
  EXPECT_TRUE(page.groups()->empty());
}

TEST(PageAnalysisTest, EmptyLinesFollowEverythingElse) {
  // Only spaces and a zero-width character: no boxes; with boxes_flow the group list is empty.
  LTPage page(1, {0, 0, 612, 792}, 0);
  page.add(ch(" ", 0, 0, 10, 10));
  page.add(LTRect::create(1, {0, 0, 5, 5}, true, false, false, std::nullopt, std::nullopt));
  page.add(ch("\xC2\xA0", 11, 0, 21, 10));  // no-break space
  page.add(ch("x", 0, 100, 0, 110));        // zero width
  page.add(ch("z", 300, 300, 310, 310));
  page.analyze(LAParams{});
  const auto& items = page.container.items;
  ASSERT_EQ(items.size(), 4u);
  ASSERT_TRUE(std::holds_alternative<TextBoxType>(items[0]));
  EXPECT_EQ(box_text(std::get<TextBoxType>(items[0])), "z\n");
  EXPECT_TRUE(std::holds_alternative<LTRect>(items[1]));
  ASSERT_TRUE(std::holds_alternative<TextLineType>(items[2]));
  EXPECT_EQ(line_text(std::get<TextLineType>(items[2])), " \xC2\xA0\n");
  EXPECT_EQ(line_text(std::get<TextLineType>(items[3])), "x\n");

  LTPage spaces = page_of({ch(" ", 0, 0, 10, 10)});
  spaces.analyze(LAParams{});
  ASSERT_TRUE(spaces.groups());
  EXPECT_TRUE(spaces.groups()->empty());
  ASSERT_EQ(spaces.container.items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TextLineType>(spaces.container.items[0]));
}

TEST(PageAnalysisTest, VerticalTextRightToLeft) {
  LAParams p = without_flow();
  p.detect_vertical = true;
  std::vector<LTChar> chars;
  // Two vertical lines, the left one drawn first; 15 apart, beyond each other's reach of 5.
  for (int i = 0; i < 3; ++i)
    chars.push_back(ch(std::string(1, 'a' + i), 80, 100 - 10 * i, 90, 110 - 10 * i));
  for (int i = 0; i < 3; ++i)
    chars.push_back(ch(std::string(1, 'd' + i), 105, 100 - 10 * i, 115, 110 - 10 * i));
  chars.push_back(ch("h", 300, 300, 310, 310));
  chars.push_back(ch("i", 310, 300, 320, 310));
  LTPage page = page_of(chars);
  page.analyze(p);
  const auto boxes = text_boxes(page);
  ASSERT_EQ(boxes.size(), 3u);
  // Vertical boxes first, rightmost first; then horizontal ones.
  ASSERT_TRUE(std::holds_alternative<LTTextBoxVertical>(*boxes[0]));
  EXPECT_EQ(box_text(*boxes[0]), "def\n");
  EXPECT_EQ(box_text(*boxes[1]), "abc\n");
  EXPECT_EQ(box_text(*boxes[2]), "hi\n");

  // With boxes_flow, a vertical and a horizontal box merged make a vertical group.
  LTPage flow = page_of(chars);
  p.boxes_flow = 0.5;
  flow.analyze(p);
  ASSERT_EQ(flow.groups()->size(), 1u);
  EXPECT_TRUE((*flow.groups())[0].vertical);
}

TEST(PageAnalysisTest, RightToLeftLineTextInDisplayOrder) {
  // Hebrew alef, bet, gimel drawn (logical order) right to left on the page.
  std::vector<LTChar> chars{ch("\xD7\x90", 20, 0, 30, 10), ch("\xD7\x91", 10, 0, 20, 10),
                            ch("\xD7\x92", 0, 0, 10, 10)};
  LTPage page = page_of(chars);
  page.analyze(LAParams{});
  EXPECT_EQ(box_texts(page), (std::vector<std::string>{"\xD7\x92\xD7\x91\xD7\x90\n"}));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(PageAnalysisTest, LineInTwoBoxesIsCopiedIntoBoth) {
  // Infinite extents (a content stream can scale to them): the line of "y" is infinitely tall
  // and finds the line of "z", infinitely wide, aligned; "z" is aligned with nothing, not even
  // itself, so it also forms a box of its own. Both boxes carry its character.
  const std::vector<LTChar> chars{test::ch("y", 0, -INFINITY, 10, 10),
                                  test::ch("w", 1000, 1000, 1010, 1010),
                                  test::ch("z", -INFINITY, 0, INFINITY, 10)};
  LAParams p;
  p.boxes_flow.reset();
  LTPage page = test::page_of(chars);
  page.analyze(p);
  auto texts = test::box_texts(page);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"w\n", "y\nz\n", "z\n"}));
  LTPage flow = test::page_of(chars);
  flow.analyze(LAParams{});
  EXPECT_EQ(test::box_texts(flow).size(), 3u);
}

}  // namespace
}  // namespace quarnel
