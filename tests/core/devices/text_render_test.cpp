// Shown text into characters: advances, spacing, adjustments, placeholders, invisible text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <span>

#include "device_fixtures.hpp"

namespace quarnel {
namespace {

using test::chars_of;
using test::collect;

// Shows text through the interpreter, or straight through render_text_sequence, and checks where
// each character lands and which style it carries. Glyphs runs one content string into the table
// collector and keeps the arena, the page and pointers to its characters together, because the
// pointers refer into the page and the text, font and colour keys have meaning just in that arena.
// The expected positions can be worked out by hand: at size 10 a glyph of F1 advances 5 units, one
// of F2 10, and one shown without a font 6.
struct Glyphs {
  PageArena arena;
  ArenaPage page;
  std::vector<const ArenaChar*> chars;
  explicit Glyphs(std::string content) {
    page = collect(arena, {std::move(content)});
    // Taken after the page has been assigned, since the pointers refer to items inside it.
    chars = chars_of(page);
  }
  // Checked access turns a missing glyph into an exception and not an undefined read.
  std::string text(std::size_t i) const { return std::string(arena.resolve(chars.at(i)->text)); }
  double x0(std::size_t i) const { return chars.at(i)->bbox.x0; }
  double x1(std::size_t i) const { return chars.at(i)->bbox.x1; }
};

TEST(TextRenderTest, AdjustmentsAndCharacterSpacing) {
  struct Case {
    const char* content;
    double gap;  // from the end of A to the start of B
  };
  // An adjustment moves by -n / 1000 x size x horizontal scale: -500 gives 5 at size 10 and 10 at
  // 200 percent, and 250 gives -2.5.
  const Case cases[] = {
      {"BT /F1 10 Tf [(A) -500 (B)] TJ ET", 5},          // -500 at size 10 moves 5 right
      {"BT /F1 10 Tf 1 Tc [(A) -500 (B)] TJ ET", 6},     // plus the spacing before B
      {"BT /F1 10 Tf 1 Tc (AB) Tj ET", 1},               // spacing between glyphs
      {"BT /F1 10 Tf 200 Tz [(A) -500 (B)] TJ ET", 10},  // adjustments scale with Tz
      {"BT /F1 10 Tf [(A) 250 (B)] TJ ET", -2.5},        // positive numbers move back
  };
  for (const Case& c : cases) {
    Glyphs g(c.content);
    ASSERT_EQ(g.chars.size(), 2u) << c.content;
    // Measuring from the end of A to the start of B leaves the glyph widths out, which matters for
    // the 200 percent case, where A itself is twice as wide.
    EXPECT_DOUBLE_EQ(g.x0(1) - g.x1(0), c.gap) << c.content;
  }
}

TEST(TextRenderTest, LeadingNumberGivesTheFirstGlyphCharacterSpacing) {
  Glyphs with_number("BT /F1 10 Tf 2 Tc [0 (A)] TJ ET");
  Glyphs without("BT /F1 10 Tf 2 Tc [(A)] TJ ET");
  // The number 0 moves nothing by itself, but it makes the spacing of 2 due before the next glyph.
  // Without it the first glyph starts at 0.
  EXPECT_DOUBLE_EQ(with_number.x0(0), 2);
  EXPECT_DOUBLE_EQ(without.x0(0), 0);
}

TEST(TextRenderTest, WordSpacingFollowsCharacterId32Only) {
  Glyphs g("BT /F1 10 Tf 3 Tw (a b) Tj ET");
  ASSERT_EQ(g.chars.size(), 3u);
  EXPECT_DOUBLE_EQ(g.x0(1), 5);  // after "a": no word spacing
  // The glyph a takes 5, the space takes 5 and word spacing adds 3, so b starts at 13.
  EXPECT_DOUBLE_EQ(g.x0(2), 5 + 5 + 3);
  // A two-byte code decoding to id 32 gets it too.
  Glyphs two("BT /F2 10 Tf 3 Tw <00410020 0042> Tj ET");
  ASSERT_EQ(two.chars.size(), 3u);
  // Blanks inside a hex string are ignored, so this is three two-byte codes. The last one starts
  // at 10 + 10 + 3 = 23.
  EXPECT_DOUBLE_EQ(two.x0(2), 10 + 10 + 3);
}

TEST(TextRenderTest, UnmappedCodeGetsThePlaceholder) {
  Glyphs g("BT /F1 10 Tf <07> Tj ET");
  ASSERT_EQ(g.chars.size(), 1u);
  // A code with no known text still gives a character, whose text names the id in decimal.
  EXPECT_EQ(g.text(0), "(cid:7)");
  EXPECT_EQ(g.arena.resolve(g.chars[0]->fontname), "TestSans");
}

TEST(TextRenderTest, GlyphBoxSizeAndMatrix) {
  Glyphs g("BT /F1 10 Tf 1 0 0 1 100 200 Tm 2 Ts (A) Tj ET");
  ASSERT_EQ(g.chars.size(), 1u);
  const ArenaChar& c = *g.chars[0];
  // The bottom is 200 + 2 for the rise - 2 for the descent = 200, and the top lies one font size
  // higher. The width of 5 ends the box at x = 105.
  EXPECT_EQ(c.bbox, (Rect{100, 200, 105, 210}));  // descent -0.2 at size 10
  EXPECT_DOUBLE_EQ(c.size, 10);
  EXPECT_DOUBLE_EQ(c.adv, 5);
  // The rise shows in the box but not in the matrix, whose last number stays 200.
  EXPECT_EQ(c.matrix, (Matrix{1, 0, 0, 1, 100, 200}));
  EXPECT_TRUE(c.upright);
  // No colour operator was used, so this is the initial colour space.
  EXPECT_EQ(g.arena.resolve(c.ncs_name), "DeviceGray");
}

TEST(TextRenderTest, RotatedOrMirroredGlyphsAreNotUpright) {
  // The matrix turns the text by a quarter. The temporary Glyphs lives to the end of the whole
  // statement, so the pointer is still good when upright is read.
  EXPECT_FALSE(Glyphs("BT /F1 10 Tf 0 1 -1 0 100 100 Tm (A) Tj ET").chars.at(0)->upright);
  // A negative horizontal scale mirrors the glyph although the text matrix is untouched.
  EXPECT_FALSE(Glyphs("BT /F1 10 Tf -100 Tz (A) Tj ET").chars.at(0)->upright);
  EXPECT_TRUE(Glyphs("BT /F1 10 Tf (A) Tj ET").chars.at(0)->upright);
}

TEST(TextRenderTest, InvisibleTextMakesNoCharactersButAdvances) {
  // "Hidden" (6 glyphs, 30 units) then visible "V" in the same text object.
  Glyphs g("BT /F1 10 Tf 3 Tr (Hidden) Tj 0 Tr (V) Tj ET");
  ASSERT_EQ(g.chars.size(), 1u);
  EXPECT_EQ(g.text(0), "V");
  EXPECT_DOUBLE_EQ(g.x0(0), 30);
  // Mode 7 likewise, with spacing and adjustments counted.
  Glyphs h("BT /F1 10 Tf 7 Tr 1 Tc [(ab) -1000 (c)] TJ 0 Tr (V) Tj ET");
  ASSERT_EQ(h.chars.size(), 1u);
  // In order: a, spacing, b, the adjustment of 10, the spacing before c, and c, 27 in all. V
  // begins a new sequence, so no spacing comes before it.
  EXPECT_DOUBLE_EQ(h.x0(0), 5 + 1 + 5 + 10 + 1 + 5);
}

TEST(TextRenderTest, TextWithoutFont) {
  // Tf names a font the resources lack: no font, its name kept.
  Glyphs g("BT /Nope 10 Tf 2 Ts <4101> Tj ET");
  // Without a font each byte is taken as one code, so the four hex digits give two characters.
  ASSERT_EQ(g.chars.size(), 2u);
  EXPECT_EQ(g.text(0), "A");
  EXPECT_EQ(g.text(1), "(cid:1)");
  EXPECT_EQ(g.arena.resolve(g.chars[0]->fontname), "Nope");
  // The width is 0.6 of the size. The box starts a quarter of the size below the raised baseline,
  // at 2 - 2.5 = -0.5, and ends at 9.5.
  EXPECT_EQ(g.chars[0]->bbox, (Rect{0, 2 - 2.5, 6, 2 - 2.5 + 10}));
  EXPECT_DOUBLE_EQ(g.x0(1), 6);

  // No font name at all gives "unknown".
  PageArena arena;
  PDFLayoutAnalyzer an(std::nullopt, 1, arena);
  an.begin_page({0, 0, 100, 100}, {});
  PDFTextState ts;
  ts.fontsize = 10;
  const PDFTextSeqItem seq[] = {PDFTextSeqItem::make_bytes("A")};
  // Called without the interpreter, because content has to name a font in Tf, and this case needs
  // a text state with no name at all.
  render_text_sequence(an, ts, seq, PDFGraphicState());
  auto page = an.end_page_arena();
  ASSERT_TRUE(page);
  const auto& c = std::get<ArenaChar>(page->items.at(0).v);
  EXPECT_EQ(arena.resolve(c.fontname), "unknown");
  // The text state is changed in place; this is how the next sequence learns where to start.
  EXPECT_DOUBLE_EQ(ts.linematrix.x, 6);
}

TEST(TextRenderTest, NoPageOpenRecordsNothingButAdvances) {
  PageArena arena;
  PDFLayoutAnalyzer an(std::nullopt, 1, arena);
  PDFTextState ts;
  ts.fontsize = 10;
  const PDFTextSeqItem seq[] = {PDFTextSeqItem::make_bytes("AB")};
  render_text_sequence(an, ts, seq, PDFGraphicState());
  EXPECT_FALSE(an.cur_item.has_value());
  // Two glyphs of 6 units each: the position moves on even with no container to record into.
  EXPECT_DOUBLE_EQ(ts.linematrix.x, 12);
  EXPECT_FALSE(an.end_page_arena().has_value());
}

TEST(TextRenderTest, CharactersCarryColoursAndColourSpaces) {
  Glyphs g("BT /F1 10 Tf 1 0 0 rg 0 0 1 RG (A) Tj ET");
  const ArenaChar& c = *g.chars.at(0);
  // The lower-case operator sets the fill colour, kept in ncolor, and the upper-case one sets the
  // stroke colour, kept in scolor.
  auto n = g.arena.color(c.ncolor);
  EXPECT_EQ(std::vector<double>(n.begin(), n.end()), (std::vector<double>{1, 0, 0}));
  auto s = g.arena.color(c.scolor);
  EXPECT_EQ(std::vector<double>(s.begin(), s.end()), (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(g.arena.resolve(c.ncs_name), "DeviceRGB");
  EXPECT_EQ(g.arena.resolve(c.scs_name), "DeviceRGB");
}

// Sequences share their interned style while it stays the same; every change of font, colour
// (down to the sign of a zero) or colour space shows on the glyphs drawn after it.
TEST(TextRenderTest, EachSequenceCarriesTheStyleCurrentWhenShown) {
  Glyphs g(
      "BT /F1 10 Tf (A) Tj 1 0 0 rg (B) Tj /F2 10 Tf <0043> Tj 0 g <0044> Tj -0.0 g <0045> Tj "
      "0 g 0 0 1 RG <0046> Tj /F1 10 Tf (G) Tj 0 0 0 rg (H) Tj 0 g 0 G (I) Tj ET");
  struct Expected {
    const char* text;
    const char* font;
    std::vector<double> ncolor;
    std::vector<double> scolor;
    const char* ncs;
    const char* scs;
  };
  // Each row differs from the one before it in font, colour or colour space, so a style reused by
  // mistake would show. H is black like I, yet has three components in DeviceRGB. The ids are
  // decimal: code 0043 is 67.
  const Expected expected[] = {
      {"A", "TestSans", {0}, {0}, "DeviceGray", "DeviceGray"},
      {"B", "TestSans", {1, 0, 0}, {0}, "DeviceRGB", "DeviceGray"},
      {"(cid:67)", "TestCID", {1, 0, 0}, {0}, "DeviceRGB", "DeviceGray"},
      {"(cid:68)", "TestCID", {0}, {0}, "DeviceGray", "DeviceGray"},
      {"(cid:69)", "TestCID", {-0.0}, {0}, "DeviceGray", "DeviceGray"},
      {"(cid:70)", "TestCID", {0}, {0, 0, 1}, "DeviceGray", "DeviceRGB"},
      {"G", "TestSans", {0}, {0, 0, 1}, "DeviceGray", "DeviceRGB"},
      {"H", "TestSans", {0, 0, 0}, {0, 0, 1}, "DeviceRGB", "DeviceRGB"},
      {"I", "TestSans", {0}, {0}, "DeviceGray", "DeviceGray"},
  };
  ASSERT_EQ(g.chars.size(), std::size(expected));
  // Colours are compared by their bits because -0.0 == 0.0 holds for doubles, which would hide a
  // mix-up between D, E and F.
  const auto bits = [](std::span<const double> c) {
    std::vector<std::uint64_t> out;
    for (double v : c) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const ArenaChar& c = *g.chars[i];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(g.text(i), e.text);
    EXPECT_EQ(g.arena.resolve(c.fontname), e.font);
    EXPECT_EQ(bits(g.arena.color(c.ncolor)), bits(e.ncolor));
    EXPECT_EQ(bits(g.arena.color(c.scolor)), bits(e.scolor));
    EXPECT_EQ(g.arena.resolve(c.ncs_name), e.ncs);
    EXPECT_EQ(g.arena.resolve(c.scs_name), e.scs);
  }
}

// Keys of one page mean nothing on the next: a style met on the last page is interned afresh.
TEST(TextRenderTest, StyleKeysAreNotCarriedIntoTheNextPage) {
  PageArena arena;
  PDFLayoutAnalyzer an(std::nullopt, 1, arena);
  PDFTextState ts;
  ts.fontsize = 10;
  // The text state is shared by reference, so between calls just the font name changes and the
  // position runs on.
  const auto show = [&](const char* fontname, const char* text) {
    ts.fontname = fontname;
    const PDFTextSeqItem seq[] = {PDFTextSeqItem::make_bytes(text)};
    render_text_sequence(an, ts, seq, PDFGraphicState());
  };
  an.begin_page({0, 0, 100, 100}, {});
  show("First", "A");
  show("Second", "B");
  ASSERT_TRUE(an.end_page_arena());
  // The reset drops the interned texts of the first page, so a key remembered for Second would now
  // point at nothing or at another text.
  arena.reset();
  an.begin_page({0, 0, 100, 100}, {});
  show("Second", "C");
  auto page = an.end_page_arena();
  ASSERT_TRUE(page);
  const auto& c = std::get<ArenaChar>(page->items.at(0).v);
  EXPECT_EQ(arena.resolve(c.text), "C");
  EXPECT_EQ(arena.resolve(c.fontname), "Second");
  // Both colour spaces have the same name, which is interned once. A count above 3 would mean that
  // something was interned twice or left over.
  EXPECT_EQ(arena.text_count(), 3u);  // "C", the font name and the colour spaces' name
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(TextRenderTest, VerticalFontMovesDownAndMeasuresWidth) {
  // The descendant font gives no widths or vertical metrics, so the defaults decide each number
  // below.
  PDFArray desc;
  desc.push_back(test::dict_obj({{"Type", test::name("Font")},
                                 {"Subtype", test::name("CIDFontType0")},
                                 {"BaseFont", test::name("TestVert")}}));
  PDFDict res = test::dict(
      {{"Font", test::dict_obj(
                    {{"V", test::dict_obj({{"Type", test::name("Font")},
                                           {"Subtype", test::name("Type0")},
                                           {"BaseFont", test::name("TestVert")},
                                           {"Encoding", test::name("Identity-V")},
                                           {"DescendantFonts", PDFObject::make_array(desc)}})}})}});
  PageArena arena;
  ArenaPage page = test::collect(arena, {"BT /V 10 Tf 1 0 0 1 100 500 Tm 2 Tc "
                                         "[<00410042> 100 <0043>] TJ ET",
                                         res});
  auto chars = test::chars_of(page);
  ASSERT_EQ(chars.size(), 3u);
  const ArenaChar& a = *chars[0];
  const ArenaChar& b = *chars[1];
  const ArenaChar& c = *chars[2];
  // Default vertical metrics: advance -1000, origin (w/2, 880) glyph units.
  EXPECT_DOUBLE_EQ(a.adv, -10);
  // The glyph origin lies 5 right of and 8.8 above the box corner: 100 - 5 = 95 and 500 - 8.8 =
  // 491.2. Both sides are 10 long.
  EXPECT_EQ(a.bbox, (Rect{95, 491.2, 105, 501.2}));
  // For vertical text the size is the width of the box, not its height.
  EXPECT_DOUBLE_EQ(a.size, a.bbox.x1 - a.bbox.x0);
  EXPECT_DOUBLE_EQ(b.matrix.f - a.matrix.f, -10 + 2);      // advance, then spacing
  // The adjustment of 100 takes 100 / 1000 x 10 = 1 off y, so c lies 9 below b.
  EXPECT_DOUBLE_EQ(c.matrix.f - b.matrix.f, -10 - 1 + 2);  // the adjustment moves y
  EXPECT_DOUBLE_EQ(c.matrix.e, a.matrix.e);
}

}  // namespace
}  // namespace quarnel
