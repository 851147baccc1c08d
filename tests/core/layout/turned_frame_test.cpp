#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "layout/arena.hpp"
#include "layout/turned_frame.hpp"
#include "layout_fixtures.hpp"

namespace quarnel {
namespace {

using test::box_texts;
using test::page_of;
using test::text_boxes;
using test::word;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TurnCase {
  const char* name;
  Matrix m;
  int turn;
  int code;  // glyph_turn_code
};

TEST(TurnedFrameTest, QuarterTurnOfACharacterMatrix) {
  constexpr int kMirrored = kMirroredGlyph;
  const TurnCase cases[] = {
      {"upright", {1, 0, 0, 1, 0, 0}, 0, 0},
      {"upright, scaled and moved", {12, 0, 0, 12, 300, 40}, 0, 0},
      {"reading upwards", {0, 1, -1, 0, 0, 0}, 1, 1},
      {"upside down", {-1, 0, 0, -1, 0, 0}, 2, 2},
      {"reading downwards", {0, -1, 1, 0, 0, 0}, 3, 3},
      {"reading downwards, scaled", {0, -9, 9, 0, 5, 5}, 3, 3},
      {"tilted a little", {0.98, 0.2, -0.2, 0.98, 0, 0}, 0, 0},
      {"turned 60 degrees", {0.5, 0.866, -0.866, 0.5, 0, 0}, 1, 1},
      {"turned 200 degrees", {-0.94, -0.34, 0.34, -0.94, 0, 0}, 2, 2},
      {"slanted upright", {1, 0, 0.3, 1, 0, 0}, 0, 0},
      // Mirrored, flat and broken matrices stay where the page frame puts them.
      {"mirrored upside down", {1, 0, 0, -1, 0, 0}, 0, kMirrored},
      {"mirrored sideways", {-1, 0, 0, 1, 0, 0}, 0, kMirrored},
      {"mirrored, slanted, up is up", {-1, 0.5, 0, 2, 0, 0}, 0, kMirrored},
      {"mirrored turned", {0, 1, 1, 0, 0, 0}, 0, kMirrored},
      {"flat", {0, 0, 0, 0, 0, 0}, 0, kMirrored},
      {"NaN", {kNaN, 0, 0, kNaN, 0, 0}, 0, kMirrored},
      {"infinite", {kInf, 0, 0, kInf, 0, 0}, 0, 0},
  };
  for (const TurnCase& c : cases) {
    EXPECT_EQ(quarter_turn_of(c.m), c.turn) << c.name;
    EXPECT_EQ(glyph_turn_code(c.m), c.code) << c.name;
  }
}

TEST(TurnedFrameTest, MostCharactersDecideTiesKeepFewerTurns) {
  struct Case {
    std::array<std::uint32_t, 4> count;
    int turn;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0}, {{5, 0, 0, 0}, 0}, {{1, 2, 0, 0}, 1}, {{2, 2, 0, 0}, 0},
      {{0, 3, 3, 3}, 1}, {{1, 0, 4, 2}, 2}, {{3, 0, 1, 4}, 3}, {{0, 0, 7, 7}, 2},
  };
  for (const Case& c : cases) {
    QuarterTurnVotes v;
    v.count = c.count;
    EXPECT_EQ(v.turn(), c.turn) << c.count[0] << c.count[1] << c.count[2] << c.count[3];
  }
}

bool same_bits(const LTComponent& a, const LTComponent& b) {
  return std::bit_cast<std::uint64_t>(a.x0) == std::bit_cast<std::uint64_t>(b.x0) &&
         std::bit_cast<std::uint64_t>(a.y0) == std::bit_cast<std::uint64_t>(b.y0) &&
         std::bit_cast<std::uint64_t>(a.x1) == std::bit_cast<std::uint64_t>(b.x1) &&
         std::bit_cast<std::uint64_t>(a.y1) == std::bit_cast<std::uint64_t>(b.y1);
}

TEST(TurnedFrameTest, BoxesComeBackBitForBit) {
  const LTComponent boxes[] = {
      {10.25, 20.5, 30.125, 41}, {-0.0, 0.0, 0.1, -0.0}, {30, 40, 10, 20},  // reversed
      {kNaN, 1, 2, kNaN},        {-kInf, 0, kInf, 1},   LTComponent(),     // the empty union
  };
  for (int turn = 0; turn < 4; ++turn)
    for (const LTComponent& b : boxes)
      EXPECT_TRUE(same_bits(from_turned_frame(to_turned_frame(b, turn), turn), b)) << turn;
  // The frame sets turned characters upright: a glyph 5 wide and 10 tall that reads upwards
  // (10 wide and 5 tall on the page) is 5 wide and 10 tall in the frame of one turn.
  const LTComponent up = to_turned_frame({100, 200, 110, 205}, 1);
  EXPECT_EQ(up.width(), 5);
  EXPECT_EQ(up.height(), 10);
  EXPECT_EQ(up, LTComponent(200, -110, 205, -100));
}

// The matrix of a character turned `turn` quarter turns counterclockwise.
Matrix turned_matrix(int turn) {
  switch (turn) {
    case 1: return {0, 1, -1, 0, 0, 0};
    case 2: return {-1, 0, 0, -1, 0, 0};
    case 3: return {0, -1, 1, 0, 0, 0};
    default: return {};
  }
}

// Characters of `upright` as the page shows them when the whole text is turned.
std::vector<LTChar> turned(std::vector<LTChar> upright, int turn) {
  for (LTChar& c : upright) {
    c.component = from_turned_frame(c.component, turn);
    c.matrix = turned_matrix(turn);
  }
  return upright;
}

void append(std::vector<LTChar>& to, const std::vector<LTChar>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Two columns of two paragraphs of three lines, and a title across both.
std::vector<LTChar> two_columns() {
  std::vector<LTChar> chars;
  append(chars, word("A title across the columns", 200, 740, 6, 12));
  for (const auto& [tag, x, y] : {std::tuple{"LA", 50.0, 700.0}, {"RA", 350.0, 700.0},
                                  {"LB", 50.0, 654.0}, {"RB", 350.0, 654.0}}) {
    for (int i = 0; i < 3; ++i) {
      std::string line = std::string(tag) + std::to_string(i) + " words and";
      line.resize(40, 'x');
      append(chars, word(line, x, y - 12 * i));
    }
  }
  return chars;
}

std::vector<const LTTextGroup*> all_groups(const LTPage& p) {
  std::vector<const LTTextGroup*> out;
  if (!p.groups()) return out;
  for (const LTTextGroup& g : *p.groups()) out.push_back(&g);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const TextGroupElement& e : out[i]->elements)
      if (const LTTextGroup* g = e.group()) out.push_back(g);
  return out;
}

TEST(TurnedFrameTest, TurnedTextReadsAsUprightTextWithItsBoxesTurned) {
  for (bool flow : {true, false}) {
    for (bool detect_vertical : {false, true}) {
      LAParams p;
      if (!flow) p.boxes_flow.reset();
      p.detect_vertical = detect_vertical;
      LTPage upright = page_of(two_columns());
      upright.analyze(p);
      const auto want = box_texts(upright);
      ASSERT_EQ(want.size(), 5u);
      for (int turn = 1; turn < 4; ++turn) {
        SCOPED_TRACE(testing::Message() << "turn " << turn << " flow " << flow << " vertical "
                                        << detect_vertical);
        const std::vector<LTChar> chars = turned(two_columns(), turn);
        LTPage page = page_of(chars);
        page.analyze(p);
        EXPECT_EQ(box_texts(page), want);
        const auto boxes = text_boxes(page);
        const auto up_boxes = text_boxes(upright);
        ASSERT_EQ(boxes.size(), up_boxes.size());
        std::vector<bool> seen(chars.size(), false);
        for (std::size_t b = 0; b < boxes.size(); ++b) {
          // Classes of the upright frame, boxes in page space.
          ASSERT_TRUE(std::holds_alternative<LTTextBoxHorizontal>(*boxes[b]));
          const auto& box = std::get<LTTextBoxHorizontal>(*boxes[b]);
          const auto& up = std::get<LTTextBoxHorizontal>(*up_boxes[b]);
          EXPECT_EQ(box.component, from_turned_frame(up.component, turn));
          EXPECT_EQ(box_index(*boxes[b]), box_index(*up_boxes[b]));
          ASSERT_EQ(box.lines.size(), up.lines.size());
          for (std::size_t l = 0; l < box.lines.size(); ++l) {
            EXPECT_EQ(box.lines[l].component, from_turned_frame(up.lines[l].component, turn));
            for (const auto& e : box.lines[l].elements) {
              if (const auto* c = std::get_if<Owned<LTChar>>(&e)) {
                // Characters keep the boxes and matrices they came with.
                const LTChar& ch = **c;
                bool found = false;
                for (std::size_t k = 0; k < chars.size() && !found; ++k) {
                  if (seen[k] || chars[k].text != ch.text ||
                      !(chars[k].component == ch.component))
                    continue;
                  seen[k] = found = true;
                }
                EXPECT_TRUE(found) << ch.text;
                EXPECT_EQ(ch.matrix, turned_matrix(turn));
              }
            }
          }
        }
        const auto groups = all_groups(page);
        const auto up_groups = all_groups(upright);
        ASSERT_EQ(groups.size(), up_groups.size());
        for (std::size_t g = 0; g < groups.size(); ++g)
          EXPECT_EQ(groups[g]->component, from_turned_frame(up_groups[g]->component, turn));
      }
    }
  }
}

TEST(TurnedFrameTest, MostCharactersChooseTheFrame) {
  // A turned page with an upright page number, and an upright page with a turned margin note:
  // the long text reads whole either way.
  for (int turn = 1; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    std::vector<LTChar> chars = turned(two_columns(), turn);
    append(chars, word("17", 5, 5));
    LTPage page = page_of(chars);
    page.analyze(LAParams{});
    const auto texts = box_texts(page);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "A title across the columns\n"), texts.end());

    std::vector<LTChar> mostly_upright = two_columns();
    append(mostly_upright, turned(word("note", 10, 10), turn));
    LTPage upright = page_of(mostly_upright);
    upright.analyze(LAParams{});
    const auto up_texts = box_texts(upright);
    EXPECT_NE(std::find(up_texts.begin(), up_texts.end(), "A title across the columns\n"),
              up_texts.end());
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

struct RunChar {
  const char* text;
  LTComponent box;
  Matrix m;
};

// Characters of `s`, 5 wide and 10 tall in the frame of `turn`, stepping forward (or back) in
// it from (x, y) of that frame, each drawn with matrix `m`.
std::vector<RunChar> run(std::deque<std::string>& store, const char* s, double x, double y,
                         int turn, Matrix m, bool back = false) {
  std::vector<RunChar> out;
  for (const char* p = s; *p; ++p) {
    store.emplace_back(1, *p);
    const LTComponent frame{x, y, x + 5, y + 10};
    out.push_back({store.back().c_str(), from_turned_frame(frame, turn), m});
    x += back ? -5 : 5;
  }
  return out;
}

TEST(TurnedFrameTest, RunsReadTheWayTheirCharactersStep) {
  const Matrix up{1, 0, 0, 1, 0, 0};
  const Matrix upwards = turned_matrix(1);
  const Matrix upside_down = turned_matrix(2);
  const Matrix mirrored{-1, 0, 0, 1, 0, 0};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, LTComponent>> chars;  // text and box
    std::vector<Matrix> matrices;
    std::vector<int> want;
  };
  auto make = [&](const char* name, std::vector<std::vector<RunChar>> runs,
                  std::vector<int> want_per_run) {
    Case c{name, {}, {}, {}};
    for (std::size_t r = 0; r < runs.size(); ++r)
      for (const RunChar& ch : runs[r]) {
        c.chars.emplace_back(ch.text, ch.box);
        c.matrices.push_back(ch.m);
        c.want.push_back(want_per_run[r]);
      }
    return c;
  };
  std::deque<std::string> store;  // the characters' texts, which do not move
  const char* hebrew = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";  // four letters, drawn one by one
  std::vector<RunChar> rtl;
  for (int k = 0; k < 4; ++k) {
    store.emplace_back(hebrew + 2 * k, 2);
    rtl.push_back({store.back().c_str(), LTComponent(100 - 5.0 * k, 0, 105 - 5.0 * k, 10), up});
  }
  // Vertical writing: upright glyphs stacked downwards, one character each step.
  std::vector<RunChar> stacked;
  for (int k = 0; k < 4; ++k) {
    store.emplace_back(1, static_cast<char>('a' + k));
    stacked.push_back({store.back().c_str(), LTComponent(300, 500 - 10.0 * k, 310, 510 - 10.0 * k), up});
  }
  const Case cases[] = {
      make("upright, stepping right", {run(store, "Words", 0, 0, 0, up, false)}, {0}),
      make("upside down, stepping left (a page turned half a turn)",
           {run(store, "Words", 0, 0, 2, upside_down, false)}, {2}),
      make("upside down, stepping right (the font turns the glyphs back)",
           {run(store, "Words", 0, 0, 0, upside_down, false)}, {0}),
      make("upright, stepping left", {run(store, "Words", 0, 0, 0, up, true)}, {2}),
      make("reading upwards, stepping down", {run(store, "Words", 0, 0, 3, upwards, false)}, {3}),
      make("right-to-left letters stepping left", {rtl}, {0}),
      make("digits and spaces stepping left", {run(store, "12 05", 0, 0, 0, up, true)}, {0}),
      make("mirrored, stepping left", {run(store, "Words", 0, 0, 0, mirrored, true)}, {0}),
      make("vertical writing", {stacked}, {0}),
      // Runs that cannot tell read as most characters of their glyph turn: the lone letter and
      // the digits join the form whose font turns its glyphs back...
      make("a form's lone fields",
           {run(store, "Name", 0, 100, 0, upside_down, false),
            run(store, "X", 200, 100, 0, upside_down, false),
            run(store, "Date", 0, 80, 0, upside_down, false),
            run(store, "12 05", 200, 80, 0, upside_down, false)},
           {0, 0, 0, 0}),
      // ...but a few words stepping back leave vertical writing in its frame.
      make("vertical writing beside a word stepping back",
           {stacked, run(store, "abc", 0, 0, 0, up, true)}, {0, 2}),
      make("a lone upside-down letter on an upright page",
           {run(store, "Words", 0, 100, 0, up, false),
            run(store, "X", 200, 100, 2, upside_down, false)},
           {0, 2}),
  };
  for (const Case& c : cases) {
    LayoutArena arena;
    for (std::size_t k = 0; k < c.chars.size(); ++k) {
      arena.push_char(c.chars[k].second, c.chars[k].first);
      arena.turns.push_back(glyph_turn_code(c.matrices[k]));
    }
    assign_reading_turns(LAParams{}, arena);
    std::vector<int> got(arena.turns.begin(), arena.turns.end());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Characters of `upright` drawn with upside-down matrices where they stand: glyphs that their
// font turns back, stepping left to right.
std::vector<LTChar> font_turned(std::vector<LTChar> upright) {
  for (LTChar& c : upright) c.matrix = turned_matrix(2);
  return upright;
}

TEST(TurnedFrameTest, GlyphsTurnedBackByTheirFontReadAsPlaced) {
  for (bool flow : {true, false}) {
    LAParams p;
    if (!flow) p.boxes_flow.reset();
    LTPage upright = page_of(two_columns());
    upright.analyze(p);
    LTPage page = page_of(font_turned(two_columns()));
    page.analyze(p);
    EXPECT_EQ(box_texts(page), box_texts(upright)) << flow;
  }
}

TEST(TurnedFrameTest, EachDirectionGroupedInItsFrameAndReadTogether) {
  // A page turned a quarter turn holding an upright block left of its title, which is where
  // the turned page's reading starts.
  std::vector<LTChar> block = word("Upright block line one", -900, 200);
  append(block, word("and its second line", -900, 188));
  for (bool flow : {true, false}) {
    for (bool detect_vertical : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flow " << flow << " vertical " << detect_vertical);
      LAParams p;
      if (!flow) p.boxes_flow.reset();
      p.detect_vertical = detect_vertical;
      LTPage turned_only = page_of(turned(two_columns(), 1));
      turned_only.analyze(p);
      std::vector<std::string> want = box_texts(turned_only);
      want.insert(want.begin(), "Upright block line one\nand its second line\n");

      // The block drawn first, last, and amid the turned text: grouped alike, read alike.
      std::vector<LTChar> cols = turned(two_columns(), 1);
      for (std::size_t at : {std::size_t{0}, cols.size(), cols.size() / 2}) {
        std::vector<LTChar> chars = cols;
        chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
        LTPage page = page_of(chars);
        page.analyze(p);
        EXPECT_EQ(box_texts(page), want) << at;
        const auto boxes = text_boxes(page);
        for (std::size_t b = 0; b < boxes.size(); ++b)
          EXPECT_EQ(box_index(*boxes[b]), flow ? static_cast<int>(b) : -1);
        // The upright box in page space, as an upright page gives it.
        LTPage alone = page_of(block);
        alone.analyze(p);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(std::visit([](const auto& x) { return x.component; }, *boxes[0]),
                  std::visit([](const auto& x) { return x.component; }, *text_boxes(alone)[0]));
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
