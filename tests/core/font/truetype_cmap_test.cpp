#include "font/truetype_cmap.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

struct Subtable {
  std::uint16_t platform;
  std::uint16_t encoding;
  Bytes body;  // from the format field on
};

// A cmap table with the subtables in record order.
Bytes make_cmap(const std::vector<Subtable>& subs) {
  Bytes b;
  put16(b, 0);
  put16(b, static_cast<std::uint32_t>(subs.size()));
  std::uint32_t off = 4 + 8 * static_cast<std::uint32_t>(subs.size());
  for (const Subtable& s : subs) {
    put16(b, s.platform);
    put16(b, s.encoding);
    put32(b, off);
    off += static_cast<std::uint32_t>(s.body.size());
  }
  for (const Subtable& s : subs) b.insert(b.end(), s.body.begin(), s.body.end());
  return b;
}

// A font program with one "cmap" table (plus a dummy table before it).
Bytes make_font(const Bytes& cmap) {
  Bytes b;
  put32(b, 0x00010000);
  put16(b, 2);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  const std::uint32_t data_start = 12 + 2 * 16;
  for (const char* tag : {"head", "cmap"}) {
    b.insert(b.end(), tag, tag + 4);
    put32(b, 0);
    put32(b, std::string(tag) == "head" ? data_start : data_start + 4);
    put32(b, std::string(tag) == "head" ? 4 : static_cast<std::uint32_t>(cmap.size()));
  }
  put32(b, 0);  // head
  b.insert(b.end(), cmap.begin(), cmap.end());
  return b;
}

struct Segment {
  std::uint16_t start, end;
  std::int16_t delta;
  std::uint16_t range_offset;
};

// Format 4 with the given segments; `glyphs` is appended after the idRangeOffset array.
Bytes format4(const std::vector<Segment>& segs, const std::vector<std::uint16_t>& glyphs = {}) {
  Bytes b;
  put16(b, 4);
  put16(b, 0);  // length, unused
  put16(b, 0);
  put16(b, static_cast<std::uint32_t>(segs.size() * 2));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  for (const Segment& s : segs) put16(b, s.end);
  put16(b, 0);
  for (const Segment& s : segs) put16(b, s.start);
  for (const Segment& s : segs) put16(b, static_cast<std::uint16_t>(s.delta));
  for (const Segment& s : segs) put16(b, s.range_offset);
  for (std::uint16_t g : glyphs) put16(b, g);
  return b;
}

Bytes format0(std::uint8_t code, std::uint8_t glyph) {
  Bytes b;
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  for (int i = 0; i < 256; ++i) b.push_back(i == code ? glyph : 0);
  return b;
}

std::expected<UnicodeMap, TrueTypeFontError> read(const Bytes& font) {
  return create_unicode_map_from_ttf(font);
}

TEST(TrueTypeCmapTest, Format4Segments) {
  // 0x41..0x43 with idDelta -29 gives glyphs 36..38; the final 0xFFFF segment ends the loop.
  const Bytes font =
      make_font(make_cmap({{3, 1, format4({{0x41, 0x43, -29, 0}, {0xFFFF, 0xFFFF, 1, 0}})}}));
  auto m = read(font);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(36), "A");
  EXPECT_EQ(m->get_unichr(38), "C");
  EXPECT_EQ(m->get_unichr(0), "\uFFFF");  // 0xFFFF + 1 wraps to glyph 0
  EXPECT_EQ(m->cid2unichr.size(), 4u);
}

TEST(TrueTypeCmapTest, Format4GlyphArray) {
  // Segment 0x61..0x63 reads the glyph array, which starts 4 bytes after its own idRangeOffset
  // entry (past the two entries of the two segments).
  const Bytes font = make_font(
      make_cmap({{3, 1, format4({{0x61, 0x63, 10, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {5, 0, 7})}}));
  auto m = read(font);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(15), "a");
  EXPECT_EQ(m->get_unichr(10), "b");  // a zero value still gets the delta
  EXPECT_EQ(m->get_unichr(17), "c");
  // The array one value short: the whole result is an error.
  const Bytes short_font = make_font(
      make_cmap({{3, 1, format4({{0x61, 0x63, 10, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {5, 0})}}));
  ASSERT_FALSE(read(short_font));
  EXPECT_EQ(read(short_font).error(), TrueTypeFontError::IoError);
}

TEST(TrueTypeCmapTest, SubtableChoiceAndOrder) {
  // (1,0) and (3,0) are not used; format 12 is skipped.
  Bytes fmt12 = {0, 12, 0, 0};
  for (int i = 0; i < 12; ++i) fmt12.push_back(0);
  for (const auto& subs : std::vector<std::vector<Subtable>>{
           {{1, 0, format0('A', 3)}, {3, 0, format0('A', 3)}},
           {{3, 1, fmt12}},
           {},
           {{3, 1, format4({{0xFFFF, 0xFFFE, 0, 0}})}}}) {  // only an empty segment
    auto m = read(make_font(make_cmap(subs)));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), TrueTypeFontError::CMapNotFound);
  }
  // Both (0,3) and (3,1) are read; the later record decides.
  auto m = read(make_font(make_cmap({{0, 3, format0('A', 3)}, {3, 1, format0('A', 4)}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(4), "A");
  EXPECT_EQ(m->get_unichr(3), std::nullopt);
  // A format-0 table maps all 256 codes, so a (3,10) table after it takes 'A' back to glyph 0.
  m = read(make_font(make_cmap({{3, 1, format0('A', 4)}, {3, 10, format0('B', 5)}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(5), "B");
  EXPECT_EQ(m->get_unichr(4), std::nullopt);
  EXPECT_EQ(m->get_unichr(0), std::string(1, '\0'));  // the lowest code of glyph 0
}

TEST(TrueTypeCmapTest, SharedGlyphsAndInvalidCodes) {
  // Space and no-break space share glyph 3: the space stays. Surrogate codes give nothing.
  auto m = read(make_font(make_cmap({{3, 1,
                                      format4({{0x20, 0x20, -29, 0},
                                               {0xA0, 0xA0, -157, 0},
                                               {0xD800, 0xD801, 0, 0},
                                               {0xFFFF, 0xFFFF, 1, 0}})}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(3), " ");
  EXPECT_EQ(m->get_unichr(0xD800), std::nullopt);
}

TEST(TrueTypeCmapTest, Format2) {
  Bytes b;
  put16(b, 2);
  put16(b, 0);
  put16(b, 0);
  // Key 8 for high byte 0x81: subheader 1; every other byte uses subheader 0.
  for (int i = 0; i < 256; ++i) put16(b, i == 0x81 ? 8 : 0);
  // Subheader 0: one-byte codes 0x41..0x42; subheader 1: 0x8140..0x8141.
  // Glyph arrays follow both subheaders (16 bytes); idRangeOffset counts from its own field.
  put16(b, 0x41);
  put16(b, 2);
  put16(b, 0);
  put16(b, 2 + 8);  // array at byte 16
  put16(b, 0x40);
  put16(b, 2);
  put16(b, 100);
  put16(b, 2 + 4);  // array at byte 20
  put16(b, 3);
  put16(b, 0);  // subheader 0 glyphs
  put16(b, 1);
  put16(b, 2);  // subheader 1 glyphs
  auto m = read(make_font(make_cmap({{3, 1, b}})));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(3), "A");
  EXPECT_EQ(m->get_unichr(0), "B");  // value 0 stays glyph 0
  EXPECT_EQ(m->get_unichr(101), "\u8140");
  EXPECT_EQ(m->get_unichr(102), "\u8141");
  b.resize(b.size() - 1);
  EXPECT_EQ(read(make_font(make_cmap({{3, 1, b}}))).error(), TrueTypeFontError::IoError);
}

TEST(TrueTypeCmapTest, DamagedDirectoryAndHeaders) {
  EXPECT_EQ(read(Bytes(11, 0)).error(), TrueTypeFontError::IoError);
  EXPECT_EQ(read(Bytes(12, 0)).error(), TrueTypeFontError::CMapNotFound);
  // A directory that claims more records than fit keeps those before the cut.
  Bytes font = make_font(make_cmap({{3, 1, format0('Z', 9)}}));
  font[5] = 200;
  auto m = read(font);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->get_unichr(9), "Z");
  // A cmap offset past the end; a subtable record list cut short; a format-0 body cut short.
  Bytes far = make_font(make_cmap({{3, 1, format0('Z', 9)}}));
  far[12 + 16 + 8] = 0x7F;
  EXPECT_EQ(read(far).error(), TrueTypeFontError::IoError);
  Bytes cut = make_font(make_cmap({{3, 1, format0('Z', 9)}}));
  cut.resize(12 + 32 + 4 + 4 + 6);
  EXPECT_EQ(read(cut).error(), TrueTypeFontError::IoError);
  Bytes body = make_font(make_cmap({{3, 1, format0('Z', 9)}}));
  body.pop_back();
  EXPECT_EQ(read(body).error(), TrueTypeFontError::IoError);
}

TEST(TrueTypeCmapTest, OverlappingHostileSegmentsAreBounded) {
  // 4,000 copies of the full 16-bit range would be 262 million assignments.
  std::vector<Segment> segs(4000, Segment{0, 0xFFFE, 0, 0});
  segs.push_back({0xFFFF, 0xFFFF, 1, 0});
  EXPECT_EQ(read(make_font(make_cmap({{3, 1, format4(segs)}}))).error(),
            TrueTypeFontError::IoError);
}

Bytes read_fixture(const char* name) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/fonts/" + name,
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(TrueTypeCmapTest, RealSubsetFonts) {
  // DejaVu Serif subset embedded by WeasyPrint: (0,3) and (3,1) format 4 tables.
  const Bytes serif = read_fixture("dejavuserif-subset-habibi.ttf");
  ASSERT_EQ(serif.size(), 4536u);
  auto m = read(serif);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cid2unichr.size(), 5u);
  EXPECT_EQ(m->get_unichr(0), "\uFFFF");  // the closing 0xFFFF segment
  EXPECT_EQ(m->get_unichr(68), "a");
  EXPECT_EQ(m->get_unichr(69), "b");
  EXPECT_EQ(m->get_unichr(75), "h");
  EXPECT_EQ(m->get_unichr(76), "i");
  // DejaVu Sans subset from LibreOffice: its only subtable is Macintosh (1,0).
  const Bytes sans = read_fixture("dejavusans-subset-lo.ttf");
  ASSERT_EQ(sans.size(), 23140u);
  EXPECT_EQ(read(sans).error(), TrueTypeFontError::CMapNotFound);
  // Every cut of the real font either reads or fails cleanly.
  for (std::size_t n = 0; n < serif.size(); n += 7) {
    (void)read(Bytes(serif.begin(), serif.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

}  // namespace
}  // namespace quarnel
