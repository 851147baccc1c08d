#include <gtest/gtest.h>

#include "limits.hpp"
#include "table/tables.hpp"
#include "text_fixtures.hpp"

namespace quarnel {
namespace {

using test::CharMaker;
using Rows = std::vector<TableRowTexts>;
using S = std::optional<std::string>;

// A 2 x 2 grid: columns [0, 50) and [50, 100), rows [0, 20) and [20, 40).
Table grid() {
  return Table{{BBox{0, 0, 50, 20}, BBox{50, 0, 100, 20}, BBox{0, 20, 50, 40},
                BBox{50, 20, 100, 40}}};
}

TEST(TableCellsTest, CentresOnBordersAndOutside) {
  struct Case {
    const char* name;
    double cx, cy;  // the character's centre
    Rows want;
  };
  const std::vector<Case> cases = {
      {"inside the first cell", 10, 10, {{S("x"), S("")}, {S(""), S("")}}},
      {"on a vertical border: right cell", 50, 10, {{S(""), S("x")}, {S(""), S("")}}},
      {"on a horizontal border: lower cell", 10, 20, {{S(""), S("")}, {S("x"), S("")}}},
      {"on the outer right side: nowhere", 100, 10, {{S(""), S("")}, {S(""), S("")}}},
      {"on the outer bottom: nowhere", 10, 40, {{S(""), S("")}, {S(""), S("")}}},
      {"above the table", 10, -5, {{S(""), S("")}, {S(""), S("")}}},
  };
  for (const Case& c : cases) {
    CharMaker m;
    m.add("x", c.cx - 2, c.cy - 3, c.cx + 2, c.cy + 3);
    EXPECT_EQ(grid().extract(m.chars, {}, m.arena), c.want) << c.name;
  }
}

TEST(TableCellsTest, MissingCellsOverlapsAndCharacterOrder) {
  // Row 2 has no cell in column 2; an extra cell overlaps the first one.
  Table t{{BBox{0, 0, 50, 20}, BBox{50, 0, 100, 20}, BBox{0, 20, 50, 40}}};
  CharMaker m;
  m.word("b", 60, 5);   // index 0
  m.word("a", 10, 25);  // index 1
  m.word("c", 70, 5);   // index 2: same cell as index 0, given later
  EXPECT_EQ(t.extract(m.chars, {}, m.arena), (Rows{{S(""), S("b c")}, {S("a"), std::nullopt}}));

  Table overlap{{BBox{0, 0, 50, 20}, BBox{0, 0, 50, 20}, BBox{50, 0, 100, 20}}};
  CharMaker m2;
  m2.word("z", 10, 5);
  const Rows rows = overlap.extract(m2.chars, {}, m2.arena);
  // Both identical cells get the character; rows keep the later cell of one x0.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], S("z"));
}

TEST(TableCellsTest, ZeroSizedCellsReceiveNothing) {
  // The centre (25, 10) lies on a zero-width and on a zero-height cell, and inside a real one.
  Table t{{BBox{0, 0, 50, 20}, BBox{25, 0, 25, 20}, BBox{0, 10, 50, 10}}};
  CharMaker m;
  m.add("q", 23, 8, 27, 12);
  EXPECT_EQ(t.extract(m.chars, {}, m.arena), (Rows{{S("q"), S("")}, {S(""), std::nullopt}}));
}

TEST(TableCellsTest, LayoutModeChangesTextNotMembership) {
  CharMaker m;
  m.word("ab", 20, 25);
  TextSettings layout;
  layout.layout = true;
  const Rows plain = grid().extract(m.chars, {}, m.arena);
  const Rows laid = grid().extract(m.chars, layout, m.arena);
  EXPECT_EQ(plain[1][0], S("ab"));
  ASSERT_TRUE(laid[1][0]);
  EXPECT_NE(*laid[1][0], "ab");
  EXPECT_NE(laid[1][0]->find("ab"), std::string::npos);
  EXPECT_EQ(laid[0][0], S(""));
}

TEST(TableCellsTest, ManyActiveCellsUseTheFourWideTest) {
  // One row of nine cells: the active set is tested four at a time and then one by one.
  Table t;
  for (int i = 0; i < 9; ++i) t.cells.push_back(BBox{i * 10.0, 0, i * 10.0 + 10, 10});
  CharMaker m;
  for (int i = 0; i < 9; ++i) m.add(std::string(1, static_cast<char>('a' + i)), i * 10 + 3, 2, i * 10 + 7, 8);
  const Rows rows = t.extract(m.chars, {}, m.arena);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[0][i], S(std::string(1, static_cast<char>('a' + i))));
}

TEST(TableCellsTest, LayoutTextOfAPageStopsAtItsByteLimit) {
  // 42 by 42 cells of 1450 by 1300 units, one character each: every cell pads its text to
  // 200 columns by 100 rows, together more than the page's layout text may take. Cells are
  // filled in row order while bytes are left; the cells after that are empty, not missing.
  const int side = 42;
  Table t;
  CharMaker m;
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const double x = c * 1450.0, top = r * 1300.0;
      t.cells.push_back(BBox{x, top, x + 1450, top + 1300});
      m.add("q", x + 700, top + 640, x + 704, top + 646);
    }
  TextSettings layout;
  layout.layout = true;
  const Rows whole = t.extract(m.chars, layout, m.arena);
  std::size_t left = limits::kMaxLayoutTextBytesPerPage;
  const Rows capped = t.extract(m.chars, layout, m.arena, &left);
  ASSERT_EQ(capped.size(), whole.size());
  std::size_t bytes = 0, kept = 0, emptied = 0, whole_bytes = 0;
  bool ended = false;
  for (std::size_t r = 0; r < whole.size(); ++r) {
    ASSERT_EQ(capped[r].size(), whole[r].size());
    for (std::size_t c = 0; c < whole[r].size(); ++c) {
      ASSERT_TRUE(whole[r][c].has_value());
      ASSERT_TRUE(capped[r][c].has_value()) << "a cell past the limit is empty, not missing";
      whole_bytes += whole[r][c]->size();
      if (capped[r][c]->empty()) {
        ended = true;
        ++emptied;
        continue;
      }
      ASSERT_FALSE(ended) << "a cell was filled after the limit ended the text";
      EXPECT_EQ(capped[r][c], whole[r][c]);
      bytes += capped[r][c]->size();
      ++kept;
    }
  }
  EXPECT_GT(whole_bytes, limits::kMaxLayoutTextBytesPerPage);
  EXPECT_GT(kept, 0u);
  EXPECT_GT(emptied, 0u);
  // The cell that spends the last bytes is kept whole; nothing after it is written.
  EXPECT_GE(bytes, limits::kMaxLayoutTextBytesPerPage);
  EXPECT_LT(bytes, limits::kMaxLayoutTextBytesPerPage + whole_bytes / (side * side) + 1);
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace quarnel
