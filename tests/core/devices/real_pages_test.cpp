// Real pages from real producers through the interpreter into the page aggregator: the text
// boxes come out with the right texts in reading order.
#include "real_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel {
namespace {

using test::box_texts;
using test::RealDocument;

// Index of the first box whose text contains `needle`; -1 when none does.
int box_with(const std::vector<std::string>& boxes, std::string_view needle) {
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // The index is a place in the page's item order, so tests can compare two of them to check
    // reading order.
    if (boxes[i].find(needle) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> fixture_boxes(const char* file, LAParams lap = {}) {
  RealDocument doc(test::fixture_dir() / file);
  EXPECT_TRUE(doc.ok()) << file;
  // ASSERT macros return without a value and cannot be used in a function that returns one, so a
  // failure is noted first and the function then leaves by hand.
  if (!doc.ok()) return {};
  auto page = doc.aggregate(0, lap);
  EXPECT_TRUE(page) << file;
  // A page that failed gives an empty list, which the callers' size or content checks then report
  // as well.
  return page ? box_texts(*page) : std::vector<std::string>{};
}

TEST(RealPagesTest, LatexTwoColumnsReadLeftThenRight) {
  const auto boxes = fixture_boxes("latex-twocolumn.pdf");
  // One box for the heading and one for each column. Checking how a column's box begins and ends
  // shows that the column was neither split nor joined to its neighbour.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "Columns and their reading order\n");
  EXPECT_TRUE(boxes[1].starts_with("Alpha starts the left column. This paragraph is long\n"));
  EXPECT_TRUE(boxes[1].ends_with("every LaTeX installation has.\n"));
  EXPECT_TRUE(boxes[2].starts_with("Omega starts the right column."));
  EXPECT_TRUE(boxes[2].ends_with("bridge.\n"));
}

TEST(RealPagesTest, RotatedLandscapePageReadsUpright) {
  RealDocument doc(test::fixture_dir() / "latex-rotated-90.pdf");
  ASSERT_TRUE(doc.ok());
  auto page = doc.aggregate(0);
  ASSERT_TRUE(page);
  // The page box is the media box turned by a quarter.
  EXPECT_GT(page->container.component.width(), page->container.component.height());
  const auto boxes = box_texts(*page);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], "A landscape page\n");
  EXPECT_TRUE(boxes[1].starts_with("This page is stored upright and shown turned by a quarter."));
  EXPECT_EQ(boxes[2], "A second paragraph follows after a blank line.\n");
}

TEST(RealPagesTest, GhostscriptStandardFonts) {
  const auto boxes = fixture_boxes("gs-standard-fonts.pdf");
  // Comparing the whole list pins the number of boxes, their order and the line breaks inside
  // them.
  EXPECT_EQ(boxes,
            (std::vector<std::string>{
                "Standard fonts through Ghostscript\n",
                "The first body line is set in Helvetica,\nand so is the second line below it.\n",
                "Courier closes the page.\n"}));
}

TEST(RealPagesTest, LibreOfficeTable) {
  const auto boxes = fixture_boxes("lo-table.pdf");
  const int title = box_with(boxes, "Quarterly figures");
  const int header = box_with(boxes, "Region");
  const int north = box_with(boxes, "North");
  const int south = box_with(boxes, "South");
  const int end = box_with(boxes, "End of report");
  ASSERT_GE(title, 0);
  // The cells of the header row come out as one line of one box, joined by spaces.
  EXPECT_EQ(boxes[header], "Region Units Revenue\n");
  // With the title at 0 or later, this rising chain also shows that the other texts were found,
  // because -1 would break it.
  EXPECT_LT(title, header);
  EXPECT_LT(header, north);
  EXPECT_LT(north, south);
  // Equality is allowed, as the last row and the closing line may share a box.
  EXPECT_LE(south, end);
  // The number cells need to be present somewhere; their order is left open.
  for (const char* cell : {"120", "4800", "75", "3100"})
    EXPECT_GE(box_with(boxes, cell), 0) << cell;

  // The cell borders are painted and recorded.
  RealDocument doc(test::fixture_dir() / "lo-table.pdf");
  auto page = doc.aggregate(0, LAParams{});
  std::size_t painted = 0;
  for (const LTItem& i : page->container.items) {
    // An item holds one alternative at a time, so this adds 0 or 1.
    painted += std::holds_alternative<LTLine>(i) || std::holds_alternative<LTRect>(i) ||
               std::holds_alternative<LTCurve>(i);
  }
  EXPECT_GE(painted, 8u);
}

TEST(RealPagesTest, InvisibleTextBeforeVisibleTextInOneTextObject) {
  RealDocument doc(test::fixture_dir() / "invisible-then-visible.pdf");
  ASSERT_TRUE(doc.ok());
  auto page = doc.aggregate(0);
  ASSERT_TRUE(page);
  EXPECT_EQ(box_texts(*page), (std::vector<std::string>{"Shown after\n", "Second line\n"}));
  // Without analysis: the first visible glyph starts where the hidden words ended
  // (Helvetica "Hidden words" is 6.113 em wide; at 12 points 73.356).
  auto raw = doc.aggregate(0, std::nullopt);
  // The first item is already the visible S, so the hidden words left no items behind. The
  // reference points into raw, which has to stay alive.
  const LTChar& s = std::get<LTChar>(raw->container.items.at(0));
  EXPECT_EQ(s.text, "S");
  // The line starts at x = 72 and the hidden words take 6.113 x 12 = 73.356, which puts S at
  // 145.356. The tolerance covers rounding in the summed advances.
  EXPECT_NEAR(s.component.x0, 72 + 73.356, 1e-9);
}

class CorpusPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(test::corpus_dir() / "text")) {
      // A skip raised in SetUp keeps the test body from running, so a checkout without the corpus
      // reports skipped tests and not failures.
      GTEST_SKIP() << "corpus folder absent: " << test::corpus_dir();
    }
  }
  static std::vector<std::string> boxes(const char* file, std::size_t page, LAParams lap = {}) {
    RealDocument doc(test::corpus_dir() / "text" / file);
    EXPECT_TRUE(doc.ok()) << file;
    if (!doc.ok()) return {};
    auto p = doc.aggregate(page, lap);
    return p ? box_texts(*p) : std::vector<std::string>{};
  }
};

TEST_F(CorpusPagesTest, PdfTexTwoColumnPaper) {
  const auto b = boxes("pdfjs-tracemonkey-two-column.pdf", 0);
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(b[0], "Trace-based Just-in-Time Type Specialization for Dynamic\nLanguages\n");
  // The search text spans a line break, so the heading and the first line under it have to be in
  // the same box.
  const int abstract = box_with(b, "Abstract\nDynamic languages such as JavaScript");
  const int keywords = box_with(b, "JavaScript, just-in-time compilation, trace trees.");
  // The abstract opens with the same words, so the search text goes on to the list of languages to
  // reach the introduction.
  const int intro = box_with(b, "Dynamic languages such as JavaScript, Python, and Ruby");
  ASSERT_GE(abstract, 0);
  EXPECT_LT(abstract, keywords);
  EXPECT_LT(keywords, intro);
}

TEST_F(CorpusPagesTest, RightToLeftText) {
  const auto hebrew = boxes("pdfjs-hebrew.pdf", 0);
  ASSERT_FALSE(hebrew.empty());
  // The expected text is in reading order, first letter first, and the space before the line end
  // is part of it.
  EXPECT_EQ(hebrew[0], "שלום עולם מה שלום כולם? \n");
  EXPECT_EQ(hebrew[1], "אני יורד מן החוטים, אני כבר ילד אמיתי. \n");
  const auto simple = boxes("pdfium-hebrew-simple-truetype.pdf", 0);
  ASSERT_FALSE(simple.empty());
  EXPECT_EQ(simple[0], "בנימין\n");
}

TEST_F(CorpusPagesTest, VerticalText) {
  LAParams lap;
  lap.detect_vertical = true;
  const auto b = boxes("pdfjs-vertical-and-horizontal.pdf", 0, lap);
  // Whole boxes are compared, so a column that was split or merged with another would not be
  // counted.
  const int columns = static_cast<int>(
      std::count(b.begin(), b.end(), std::string("あのイーハトーヴォのすきとおった風\n")));
  EXPECT_EQ(columns, 9);  // every vertical column is one box
  // Horizontal text on the same page has to survive while vertical detection is on.
  EXPECT_GE(box_with(b, "tracking"), 0);
}

}  // namespace
}  // namespace quarnel
