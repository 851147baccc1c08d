/*
 * Checks how a PDFCIDFont turns a font dictionary into decoded ids, text, widths, displacements
 * and names. The two builders below feed each test: one goes through create for simple fonts, the
 * other passes the Type0 flag, a fallback name and an optional source of TrueType data. What a
 * font is given at construction settles its character map, text map and width table, and the tests
 * then query the finished object. Dictionary values stand as given, so a reference stays
 * unresolved here and counts as a missing or unusable value. The last test covers MockPdfFont,
 * which answers from widths handed to it directly.
 */
#include "font/cid_font.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "font/mock_font.hpp"
#include "font_test_util.hpp"

namespace quarnel {
namespace {

using namespace quarnel::test;
using V = std::vector<std::uint32_t>;

// Builds a simple font. Without ToUnicode text the optional stays empty, which differs from
// passing data that holds no mappings.
PDFCIDFont simple(std::vector<PDFDict::Entry> entries,
                  std::optional<std::string_view> tounicode = {}) {
  std::optional<std::span<const std::uint8_t>> tu;
  if (tounicode) tu = bytes_of(*tounicode);
  return PDFCIDFont::create(dict(std::move(entries)), tu);
}

// Builds a Type0 font: the true flag selects that kind, "F9" is the name reported when the
// dictionary yields none, and the null table means no override. An omitted source is an empty
// function, so no TrueType data can be asked for.
PDFCIDFont type0(std::vector<PDFDict::Entry> entries, const FontDataSource& ttf = {},
                 std::optional<std::string_view> tounicode = {}) {
  std::optional<std::span<const std::uint8_t>> tu;
  if (tounicode) tu = bytes_of(*tounicode);
  return PDFCIDFont::new_with_ttf_and_cid2unicode(dict(std::move(entries)), tu, ttf, true, "F9",
                                                  nullptr);
}

TEST(CIDFontTest, CharacterMapByEncodingName) {
  struct Case {
    const char* what;
    PDFObject encoding;
    // In these cases 0 is a table-based map that has a name, 1 reads two bytes per id and 2 reads
    // one byte per id.
    int variant;  // index of the DynCMap variant
    bool vertical;
    std::optional<std::string> cmap_name;
    // A two-byte map reads 00 41 as 0x41 and drops the lone 42, while a one-byte map gives three
    // ids.
    V decoded;  // of the bytes 00 41 42
  };
  // A stream is recognised by its CMapName first: one named Identity-H becomes the identity map
  // although its data is junk. A CMapName given as a string counts as well, and its final V alone
  // makes the font vertical. A CJK name selects a table map that keeps the name, whereas the
  // unresolved reference leaves a map with neither name nor mappings.
  const Case cases[] = {
      {"Identity-H", name("Identity-H"), 1, false, {}, {0x41}},
      {"Identity-V", name("Identity-V"), 1, true, {}, {0x41}},
      {"DLIdent-V", name("DLIdent-V"), 1, true, {}, {0x41}},
      {"OneByteIdentityH", name("OneByteIdentityH"), 2, false, {}, {0, 0x41, 0x42}},
      {"two-byte CJK name", name("UniJIS-UCS2-V"), 0, true, "UniJIS-UCS2-V", {0x41}},
      {"unknown name decodes nothing", name("GB-EUC-H"), 0, false, "GB-EUC-H", {}},
      {"stream named Identity-H",
       stream_obj({{"CMapName", name("Identity-H")}}, "junk"),
       1,
       false,
       {},
       {0x41}},
      {"stream with a string name",
       stream_obj({{"CMapName", str("Custom-V")}}, ""),
       0,
       true,
       "Custom-V",
       {}},
      {"reference left unresolved", ref(5), 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PDFCIDFont f = type0({{"Encoding", c.encoding}});
    EXPECT_EQ(f.cmap().value().index(), static_cast<std::size_t>(c.variant));
    EXPECT_EQ(f.is_vertical(), c.vertical);
    // The name is compared just for table-based maps; the identity rows leave cmap_name empty and
    // are told apart by index and direction.
    if (const CMap* m = f.cmap().as_cmap()) {
      EXPECT_EQ(m->name(), c.cmap_name);
    }
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(f.decode(bytes_of(std::string("\x00\x41\x42", 3))), c.decoded);
  }
}

TEST(CIDFontTest, SimpleFontsDecodeOneBytePerId) {
  // Even with an identity character map, a simple font has an encoding table.
  const PDFCIDFont f = simple({{"Encoding", name("Identity-H")}});
  ASSERT_TRUE(f.cid2unicode());
  // The two-byte identity map would have read both bytes as the one id 0x4142, so two ids show
  // that the encoding table took precedence.
  EXPECT_EQ(f.decode(bytes_of("AB")), (V{65, 66}));
  // Encoding of another type: no table, so the (empty) character map decodes.
  const PDFCIDFont g = simple({{"Encoding", ref(12)}});
  EXPECT_FALSE(g.cid2unicode());
  EXPECT_TRUE(g.decode(bytes_of("AB")).empty());
  const PDFCIDFont id = type0({{"Encoding", name("Identity-H")}});
  EXPECT_TRUE(id.decode(bytes_of("")).empty());
}

TEST(CIDFontTest, EncodingTableAndOverride) {
  // The names after 65 take consecutive codes, so B lands on 65 and uni20AC on 66. Code 67 is not
  // named and keeps the base entry.
  const PDFCIDFont f = simple(
      {{"Encoding", dict_obj({{"Differences",
                               arr({num(32), name("A"), num(65), name("B"), name("uni20AC")})}})}});
  EXPECT_EQ(f.to_unichr(32), "A");
  EXPECT_EQ(f.to_unichr(65), "B");
  EXPECT_EQ(f.to_unichr(66), "\u20AC");
  EXPECT_EQ(f.to_unichr(67), "C");  // StandardEncoding below
  // Simple font codes are one byte, so 300 is past the end of the table and has no text.
  EXPECT_EQ(f.to_unichr(300), std::nullopt);
  EXPECT_EQ(simple({}).to_unichr(39), "\u2019");  // no Encoding: StandardEncoding
  // The override table is used for simple fonts and discarded for Type0.
  auto table = std::make_shared<const EncodingTable>(
      EncodingDB::get_encoding("WinAnsiEncoding", std::nullopt));
  const PDFDict font_dict = dict({{"Encoding", name("StandardEncoding")}});
  const PDFCIDFont o = PDFCIDFont::new_with_ttf_and_cid2unicode(font_dict, {}, {}, false, {}, table);
  // This compares pointers: the font holds the very table passed in, and the dictionary's own
  // Encoding is not used to build another.
  EXPECT_EQ(o.cid2unicode(), table);
  const PDFCIDFont t0 = PDFCIDFont::new_with_ttf_and_cid2unicode(font_dict, {}, {}, true, {}, table);
  EXPECT_EQ(t0.cid2unicode(), nullptr);
}

TEST(CIDFontTest, TextMapChoice) {
  // Maps code 0x41 to a small "a". The encoding table would give a capital "A", so the answer
  // shows which source was used.
  const std::string tounicode = "beginbfchar\n<0041> <0061>\nendbfchar";
  const PDFObject adobe_japan = dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Japan1")}});
  // ToUnicode data first; ids it lacks fall back to the encoding table (simple font).
  PDFCIDFont f = simple({}, tounicode);
  EXPECT_EQ(f.to_unichr(0x41), "a");
  EXPECT_EQ(f.to_unichr(0x42), "B");
  // An empty parse counts as absent: the collection decides.
  f = type0({{"CIDSystemInfo", adobe_japan}}, {}, "no mappings here");
  // 0x2422 is the JIS code of U+3042, the hiragana letter A, and the text comes from the built-in
  // map for Adobe-Japan1.
  EXPECT_EQ(f.to_unichr(0x2422), "\u3042");
  // A ToUnicode name containing "Identity".
  f = type0({{"ToUnicode", name("Identity-H")}, {"Encoding", name("Identity-V")}});
  // With an identity text map the id is itself the code point, so 0x41 reads as "A". 0x110000 is
  // one past the last Unicode code point and gives nothing.
  EXPECT_EQ(f.to_unichr(0x41), "A");
  EXPECT_EQ(f.to_unichr(0x110000), std::nullopt);
  // Registry and ordering are trimmed.
  EXPECT_EQ(PDFCIDFont::get_cidcoding(
                dict({{"CIDSystemInfo",
                       dict_obj({{"Registry", str("Adobe ")}, {"Ordering", str(" Identity")}})}})),
            "Adobe-Identity");
  // Registry must be a string. Given as a name it voids the whole result, and no coding is made
  // from Ordering alone.
  EXPECT_EQ(PDFCIDFont::get_cidcoding(
                dict({{"CIDSystemInfo",
                       dict_obj({{"Registry", name("Adobe")}, {"Ordering", str("Japan1")}})}})),
            std::nullopt);
}

// Reads a whole font file as binary, with the path taken from the source directory that the build
// defines. The optional return type matches what a FontDataSource hands back, where nullopt stands
// for data that could not be had.
std::optional<PdfBytes> read_fixture(const char* name) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/fonts/" + name,
                   std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  return PdfBytes::from_vector(std::move(bytes));
}

TEST(CIDFontTest, TrueTypeDataReadOnlyWhenNeeded) {
  // Counts how often the font asks for its program. The lambda holds this by reference, so the
  // counter has to outlive each font construction that uses it.
  int calls = 0;
  const FontDataSource ttf = [&calls] {
    ++calls;
    return read_fixture("dejavuserif-subset-habibi.ttf");
  };
  const PDFObject identity = dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("Identity")}});
  PDFCIDFont f = type0({{"CIDSystemInfo", identity}, {"Encoding", name("Identity-H")}}, ttf);
  // The count is already 1 before any text is asked for, so the program is read during
  // construction.
  EXPECT_EQ(calls, 1);
  // Here 68 is a glyph index, which the program's cmap leads back to "a". Read as a code point it
  // would have been "D".
  EXPECT_EQ(f.to_unichr(68), "a");
  EXPECT_EQ(f.decode(bytes_of(std::string("\x00\x44\x00\x45", 4))), (V{68, 69}));
  // A usable ToUnicode map, or another collection: the program is never decoded.
  f = type0({{"CIDSystemInfo", identity}}, ttf, "beginbfchar\n<44> <0041>\nendbfchar");
  f = type0({{"CIDSystemInfo", dict_obj({{"Registry", str("Adobe")}, {"Ordering", str("GB1")}})}},
            ttf);
  // Still 1 after two more fonts: the first had its own ToUnicode mappings, the second a
  // collection other than Identity.
  EXPECT_EQ(calls, 1);
  // No text map exists for this GB1 font, and the program is not used as a substitute.
  EXPECT_FALSE(f.unicode_map());
  // A program without a usable cmap gives no text map.
  f = type0({{"CIDSystemInfo", identity}}, [] { return read_fixture("dejavusans-subset-lo.ttf"); });
  EXPECT_FALSE(f.unicode_map());
}

TEST(CIDFontTest, Widths) {
  // Shows both forms of W. "1 [500 600]" gives ids 1 and 2 a width each, and "10 12 300" gives 300
  // to ids 10 through 12. Widths are thousandths, so 500 comes back as 0.5.
  PDFCIDFont f = type0({{"W", arr({num(1), arr({num(500), num(600)}), num(10), num(12), num(300)})},
                        {"FirstChar", num(0)},
                        {"Widths", arr({num(999)})},
                        {"DW", num(700)}});
  EXPECT_DOUBLE_EQ(f.char_width(1), 0.5);
  EXPECT_DOUBLE_EQ(f.char_width(2), 0.6);
  EXPECT_DOUBLE_EQ(f.char_width(11), 0.3);
  EXPECT_DOUBLE_EQ(f.char_width(0), 0.7);  // "Widths" not read, DW applies
  EXPECT_EQ(f.default_width(), 700);
  // Each array item uses up one code even when it is not a number: the name "x" stands at 33, so
  // 300.5 still belongs to 34.
  f = simple({{"FirstChar", num(32)}, {"Widths", arr({num(250), name("x"), real(300.5)})}});
  EXPECT_DOUBLE_EQ(f.char_width(32), 0.25);
  EXPECT_DOUBLE_EQ(f.char_width(33), 1.0);  // no width: default 1000
  EXPECT_DOUBLE_EQ(f.char_width(34), 300.5 * 0.001);
  // An empty "W" lets "Widths" through; FirstChar keeps its low 32 bits.
  f = simple({{"W", arr({})}, {"FirstChar", num(0x100000005)}, {"Widths", arr({num(400)})}});
  // 0x100000005 cut to 32 bits is 5, so the array's single width belongs to code 5.
  EXPECT_DOUBLE_EQ(f.char_width(5), 0.4);
  // A "W" range over every id is one stored range.
  f = type0({{"W", arr({num(0), num(0xFFFFFFFF), num(123)})}});
  // The range covers 2^32 ids, a count that needs 64 bits. Storing a width per id would not be
  // workable, so the range must stay a range.
  EXPECT_EQ(f.widths().id_count(), std::uint64_t{1} << 32);
  EXPECT_DOUBLE_EQ(f.char_width(0xFFFFFFFF), 0.123);
}

// Ids below 256 are answered from tables filled at construction, the others from the maps: on
// both sides of that edge, and for a font moved after it was built, the answers are the maps'.
TEST(CIDFontTest, TextAndWidthsAgreeWithTheMapsAcrossTheDirectIds) {
  // The range gives 0xF8 "A" and counts up to 0x104, which is 0x41 + 12 = 0x4D, or "M". The two
  // single entries lie inside the range on either side of 0x100 and replace its "H" and "I". One
  // holds two letters, the other a surrogate pair.
  const std::string tounicode =
      "beginbfrange\n<00F8> <0104> <0041>\nendbfrange\n"
      "beginbfchar\n<00FF> <00660069>\n<0100> <D83DDE00>\nendbfchar";
  // Widths also cross the edge: 0xF9 and 0xFA get 500 and 600, 0xFE through 0x101 get 250, and
  // 0x103 gets 333.5. The gaps between them test the default of 700 on both sides.
  PDFCIDFont built = type0({{"W", arr({num(0xF9), arr({num(500), num(600)}), num(0xFE), num(0x101),
                                       num(250), num(0x103), arr({real(333.5)})})},
                            {"DW", num(700)}},
                           {}, tounicode);
  // Moves the font before the first query, so that an answer depending on the old object's address
  // would show up below.
  const PDFCIDFont f = std::move(built);
  ASSERT_TRUE(f.unicode_map());
  std::string scratch;
  // Runs from below the first mapped id to beyond the last, so mapped and unmapped ids occur on
  // both sides of 0x100.
  for (std::uint32_t cid = 0xF0; cid <= 0x108; ++cid) {
    SCOPED_TRACE(cid);
    const std::optional<std::string> expected = f.unicode_map()->get_unichr(cid);
    EXPECT_EQ(f.to_unichr(cid), expected);
    const auto view = f.unichr_view(cid, scratch);
    // Stops the test on a mismatch, since the comparison below reads the expected text whenever
    // the view has one.
    ASSERT_EQ(view.has_value(), expected.has_value());
    if (view) {
      EXPECT_EQ(*view, *expected);
    }
    // Repeats the font's arithmetic from the width table and compares exactly, so a directly
    // stored width has to equal the computed one to the last bit.
    const double width = f.widths().find(cid).value_or(f.default_width()) * 0.001;
    EXPECT_EQ(f.char_width(cid), width);
  }
  EXPECT_EQ(f.to_unichr(0xFF), "fi");
  EXPECT_EQ(f.to_unichr(0x100), "\U0001F600");
  // One below the range. A Type0 font has no encoding table to fall back on, so there is no text.
  EXPECT_EQ(f.to_unichr(0xF7), std::nullopt);
  EXPECT_EQ(f.char_width(0xFE), 0.25);
  EXPECT_EQ(f.char_width(0x103), 0.3335);
  // Past the direct ids the view is of the scratch text, which the next call may replace.
  ASSERT_TRUE(f.unichr_view(0x104, scratch));
  EXPECT_EQ(scratch, "M");
}

TEST(CIDFontTest, Type3WidthsFollowTheFontMatrix) {
  // Varies just the first matrix entry. The fourth stays at 0.011, so a font that took its
  // horizontal scale from there would fail the cases expecting 0.001.
  const auto matrix = [](PDFObject a) {
    return arr({std::move(a), num(0), num(0), real(0.011), num(0), num(0)});
  };
  struct Case {
    const char* what;
    std::vector<PDFDict::Entry> entries;
    double width_of_32;  // width 45.2
    // In thousandths after scaling: DW 10 under a scale of 0.011 is 0.11, reported as 110.
    // char_width then multiplies by 0.001 to get back to 0.11.
    double default_width;
  };
  // Only a Type3 font with a complete matrix and a numeric first entry uses that scale, giving
  // 45.2 * 0.011 = 0.4972. The other rows fall back to 0.001, giving 0.0452.
  const Case cases[] = {
      {"Type3 scales by FontMatrix[0]",
       {{"Subtype", name("Type3")}, {"FontMatrix", matrix(real(0.011))}, {"DW", num(10)}},
       45.2 * 0.011,
       110},
      {"Type3 with the usual matrix",
       {{"Subtype", name("Type3")}, {"FontMatrix", matrix(real(0.001))}},
       0.0452,
       1000},
      {"Type3 without a matrix", {{"Subtype", name("Type3")}}, 0.0452, 1000},
      {"Type3 with a short matrix",
       {{"Subtype", name("Type3")}, {"FontMatrix", arr({real(0.011)})}},
       0.0452,
       1000},
      {"Type3 with a non-number scale",
       {{"Subtype", name("Type3")}, {"FontMatrix", matrix(name("x"))}},
       0.0452,
       1000},
      {"other subtypes ignore the matrix",
       {{"Subtype", name("Type1")}, {"FontMatrix", matrix(real(0.011))}},
       0.0452,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are const, so the entries are copied before the shared FirstChar and Widths are
    // added.
    std::vector<PDFDict::Entry> entries = c.entries;
    entries.push_back({"FirstChar", num(32)});
    entries.push_back({"Widths", arr({real(45.2)})});
    const PDFCIDFont f = simple(std::move(entries));
    EXPECT_NEAR(f.char_width(32), c.width_of_32, 1e-12);
    EXPECT_NEAR(f.default_width(), c.default_width, 1e-9);
    // Widths has a single item, for code 32, so 33 shows the default width.
    EXPECT_NEAR(f.char_width(33), c.default_width * 0.001, 1e-12);
  }
}

TEST(CIDFontTest, StandardMetricsFallback) {
  const PDFCIDFont f = simple(
      {{"BaseFont", name("Helvetica")}, {"FirstChar", num(66)}, {"Widths", arr({num(100)})}});
  // Code 65 is absent from Widths. Its text "A" is looked up in the built-in Helvetica metrics,
  // where it is 667 wide.
  EXPECT_DOUBLE_EQ(f.char_width(65), 0.667);
  EXPECT_DOUBLE_EQ(f.char_width(66), 0.1);           // own width wins
  EXPECT_DOUBLE_EQ(f.char_width(0xD800), 1.0);       // not a scalar value: default
  EXPECT_DOUBLE_EQ(f.char_width(0x20AC), 1.0);       // no euro width
  EXPECT_DOUBLE_EQ(simple({}).char_width(65), 1.0);  // no base font
  // The base font name must match as it stands: a subset prefix is not stripped, so no metrics are
  // found.
  EXPECT_DOUBLE_EQ(simple({{"BaseFont", name("ABCDEF+Helvetica")}}).char_width(65), 1.0);
}

TEST(CIDFontTest, VerticalMetricsDescentAndNames) {
  PDFCIDFont f = type0({{"Encoding", name("Identity-V")}});
  // In a vertical font the default width is the downward advance, hence negative. Without DW2 the
  // values are 880 for the position and -1000 for the advance.
  EXPECT_EQ(f.default_width(), -1000);
  EXPECT_EQ(f.char_disp(5), (CharDisp{CharDisp::Vertical{std::nullopt, 880}}));
  f = type0({{"Encoding", name("Identity-V")}, {"DW2", arr({num(900)})}, {"DW", num(500)}});
  EXPECT_EQ(f.default_width(), -1000);  // a one-element DW2 is ignored; DW is not read
  EXPECT_EQ(f.default_disp().second, 880);
  f = type0({{"Encoding", name("Identity-V")}, {"DW2", arr({num(870), num(-900)})}});
  // The second DW2 number is the advance and the first the vertical position, which the next check
  // sees as 870.
  EXPECT_EQ(f.default_width(), -900);
  EXPECT_EQ(f.char_disp(1), (CharDisp{CharDisp::Vertical{std::nullopt, 870}}));
  f = type0({{"DW2", arr({num(870), num(-900)})}});
  // A font without a vertical character map ignores DW2 and keeps the horizontal default of 1000.
  EXPECT_EQ(f.default_width(), 1000);
  EXPECT_EQ(f.char_disp(1), (CharDisp{CharDisp::Horizontal{1.0}}));

  // Descent is in thousandths. Without a usable descriptor, as in the next two checks, it is
  // -0.25.
  EXPECT_EQ(simple({{"FontDescriptor", dict_obj({{"Descent", num(-200)}})}}).get_descent(), -0.2);
  EXPECT_EQ(simple({}).get_descent(), -0.25);
  EXPECT_EQ(simple({{"FontDescriptor", ref(3)}}).get_descent(), -0.25);

  f = type0({});
  EXPECT_EQ(f.fontname(), "F9");
  EXPECT_EQ(simple({}).fontname(), std::nullopt);
  f = type0({{"BaseFont", str("Bad\xFF")}});
  // The bytes cannot be read as a name, so BaseFont counts as absent and the font name falls back
  // to "F9".
  EXPECT_EQ(f.basefont(), std::nullopt);
  EXPECT_EQ(f.fontname(), "F9");
  f = type0(
      {{"BaseFont", name("Base")}, {"FontDescriptor", dict_obj({{"FontName", str("Desc")}})}});
  // The descriptor's FontName goes before BaseFont, which stays available by itself.
  EXPECT_EQ(f.fontname(), "Desc");
  EXPECT_EQ(f.basefont(), "Base");
}

TEST(CIDFontTest, EmptyDictionaryDefaults) {
  const PDFCIDFont f = simple({});
  EXPECT_TRUE(f.cmap().as_cmap());
  EXPECT_FALSE(f.unicode_map());
  // The size of StandardEncoding, which a simple font gets when it has no Encoding entry.
  EXPECT_EQ(f.cid2unicode()->size(), 149u);
  EXPECT_TRUE(f.widths().empty());
  EXPECT_EQ(f.default_width(), 1000);
  EXPECT_EQ(f.default_disp(), (VerticalDisp{std::nullopt, 0}));
  EXPECT_EQ(f.get_descent(), -0.25);
  EXPECT_EQ(f.hscale(), 0.001);
  EXPECT_FALSE(f.is_vertical());
}

TEST(MockPdfFontTest, WidthsAndText) {
  // Id 2 is listed without a width and id 3 is not listed; both take the default of 250.
  const MockPdfFont f(PDFDict(), {{1, 500.0}, {2, std::nullopt}}, 250);
  EXPECT_DOUBLE_EQ(f.char_width(1), 0.5);
  EXPECT_DOUBLE_EQ(f.char_width(2), 0.25);
  EXPECT_DOUBLE_EQ(f.char_width(3), 0.25);
  // The mock's text is the id in decimal, so a caller's output shows which ids it was given.
  EXPECT_EQ(f.to_unichr(7), "7");
  const PDFFont& base = f;
  EXPECT_EQ(base.char_disp(1), (CharDisp{CharDisp::Horizontal{0.5}}));
  // The mock answers from its own widths and leaves the inherited table empty.
  EXPECT_TRUE(base.widths().empty());
}

}  // namespace
}  // namespace quarnel
