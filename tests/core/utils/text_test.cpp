/*
 * Checks the text helpers: decoding PDF strings to UTF-8 and back to PDFDocEncoding, escaping for
 * markup, and formatting boxes, shortened strings and list numbers. The encoding tests compare
 * against a table written out here, so the library's own table is not its own witness. Decoding
 * expectations are written as code points and turned into UTF-8 by a helper, while inputs are
 * built byte by byte because many hold zeros or bytes that are not valid UTF-8. Refusals show up
 * as nullopt or as an error with a fixed kind and message.
 */
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarnel {
namespace {

// Encodes each code point with append_utf8, U+0000 included, since the view carries its length.
std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Taking ints allows values such as 0xFE without a narrowing error where char is signed, and
// push_back keeps zero bytes that a C string would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// PDFDocEncoding as ISO 32000-2 Annex D lists it, one row of sixteen bytes per line; the codes
// the standard leaves undefined are 0x00..0x17 as themselves and 0x7F, 0x9F, 0xAD as U+0000.
constexpr char32_t kStandardTable[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,  // 0x00
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,  // 0x10
    0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x0000,
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000,
    0x20AC, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,  // 0xA0
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x0000, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,  // 0xC0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,  // 0xD0
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,  // 0xE0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,  // 0xF0
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

TEST(PDFDocEncodingTest, AllBytesMatchTheStandardTable) {
  // The bytes run from 0x00 up, so 0xFE 0xFF comes last and is not taken for a byte-order mark;
  // the string is decoded byte by byte through the table.
  std::string all_bytes;
  std::u32string expected;
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(PDFDocEncoding[b], kStandardTable[b]) << "byte " << b;
    all_bytes.push_back(static_cast<char>(b));
    expected.push_back(kStandardTable[b]);
  }
  // The module constant is what decode_text gives for the bytes 0..255 in order.
  EXPECT_EQ(decode_text(all_bytes), utf8(expected));
  EXPECT_EQ(pdfdoc_encoding_text(), utf8(expected));
}

TEST(PDFDocEncodingTest, InverseLookup) {
  for (int b = 0; b < 256; ++b) {
    const char32_t c = kStandardTable[b];
    if (c == 0) continue;  // four bytes decode to U+0000
    EXPECT_EQ(pdfdoc_encode_char(c), b) << "byte " << b;
  }
  // Of the four bytes that decode to U+0000 (0x00, 0x7F, 0x9F and 0xAD), the inverse picks 0.
  EXPECT_EQ(pdfdoc_encode_char(0), 0);
  EXPECT_EQ(pdfdoc_encode_char(0x7F), std::nullopt);  // no byte decodes to DEL
  EXPECT_EQ(pdfdoc_encode_char(0xAD), std::nullopt);  // nor to the soft hyphen
  EXPECT_EQ(pdfdoc_encode_char(0x02D8), 0x18);
  EXPECT_EQ(pdfdoc_encode_char(0x4E2D), std::nullopt);
  // One past U+10FFFF, the last Unicode code point: a lookup must refuse it and not index by it.
  EXPECT_EQ(pdfdoc_encode_char(0x110000), std::nullopt);

  // U+00E4 keeps its value as byte 0xE4, while the euro sign U+20AC moves to 0xA0. In the refusals
  // below, one character without a byte, or malformed UTF-8, refuses the whole string.
  EXPECT_EQ(pdfdoc_encode("p\xC3\xA4ss\xE2\x82\xAC"), bytes({'p', 0xE4, 's', 's', 0xA0}));
  EXPECT_EQ(pdfdoc_encode("\xE4\xB8\xAD"), std::nullopt);  // no byte for U+4E2D
  EXPECT_EQ(pdfdoc_encode("\xC3"), std::nullopt);          // truncated UTF-8
  EXPECT_EQ(pdfdoc_encode("\xED\xA0\x80"), std::nullopt);  // encoded surrogate
}

// A leading FE FF selects big-endian UTF-16; without it each byte goes through PDFDocEncoding, so
// a single 0xFE is just U+00FE. Broken surrogates become U+FFFD and decoding goes on.
TEST(DecodeTextTest, Utf16AndPdfDocEncoding) {
  struct Case {
    std::string in;
    std::u32string want;
  };
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Where a result ends in
  // U+0000, the zero is appended separately, because a string built from a literal stops at its
  // first zero.
  const std::vector<Case> cases = {
      // A lone high surrogate at the end becomes U+FFFD.
      {bytes({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), U"A\uFFFD"},
      {bytes({0xFE, 0xFF}), U""},
      // A final odd byte is ignored.
      {bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), U"A"},
      // A surrogate pair.
      {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), U"\U0001F600"},
      // A high surrogate followed by a non-surrogate: the second unit survives.
      {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x42}), U"\uFFFDB"},
      // A lone low surrogate.
      {bytes({0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x43}), U"\uFFFDC"},
      // Two high surrogates then a low one: the second pairs.
      {bytes({0xFE, 0xFF, 0xD8, 0x00, 0xD8, 0x3D, 0xDE, 0x00}), U"\uFFFD\U0001F600"},
      {bytes({0x41, 0x80, 0x7F}), std::u32string(U"A\u2022") + char32_t{0}},
      {bytes({0x16}), U"\u0016"},
      // Other byte-order marks are not recognised.
      {bytes({0xFF, 0xFE, 0x41, 0x00}), std::u32string(U"\u00FF\u00FEA") + char32_t{0}},
      {bytes({0xEF, 0xBB, 0xBF, 0x41}), U"\u00EF\u00BB\u00BFA"},
      {bytes({0xFE}), U"\u00FE"},
      {"", U""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index identifies the case, as the inputs themselves are not readable text.
    EXPECT_EQ(decode_text(cases[i].in), utf8(cases[i].want)) << "case " << i;
  }
}

TEST(EncTest, EscapesAndReturnsInputWhenClean) {
  std::string storage;
  EXPECT_EQ(enc("a<b & 'c'", storage), "a&lt;b &amp; &#x27;c&#x27;");
  // The same storage is used again: text left from the first call must not show up in this result.
  EXPECT_EQ(enc("\"x\">", storage), "&quot;x&quot;&gt;");

  // Nothing to escape: the result is the input itself, and storage is untouched.
  const std::string clean = "abc \xC3\xA9";
  // A known content makes a stray write visible, and comparing data() below proves that the view
  // points at the input and not at an equal copy. The two-byte character shows that non-ASCII
  // bytes need no escape.
  storage = "previous";
  std::string_view r = enc(clean, storage);
  EXPECT_EQ(r.data(), clean.data());
  EXPECT_EQ(r.size(), clean.size());
  EXPECT_EQ(storage, "previous");
  EXPECT_EQ(enc("", storage), "");

  std::string out = "<p>";
  // Escapes only what is appended: the "<p>" already in out stays markup.
  enc_append(out, "&&");
  EXPECT_EQ(out, "<p>&amp;&amp;");
}

TEST(Bbox2StrTest, ThreeDecimalsAndNegativeZero) {
  EXPECT_EQ(bbox2str(10, 20.5, -3, 0.0004), "10.000,20.500,-3.000,0.000");
  // A negative value that rounds to zero keeps its sign, so -0.0004 gives "-0.000".
  EXPECT_EQ(bbox2str(-0.0004, -0.0, 1e6, 0.0005), "-0.000,-0.000,1000000.000,0.001");
  // Rounding follows the stored double, not the decimal as typed: 1.2345 is stored just below the
  // halfway point and gives 1.234, while 3.0015 gives 3.002. -7.9999 carries over to -8.000.
  EXPECT_EQ(bbox2str({1.2345, 2.5, 3.0015, -7.9999}), "1.234,2.500,3.002,-8.000");
  EXPECT_EQ(bbox2str(NAN, INFINITY, -INFINITY, 0), "NaN,inf,-inf,0.000");
}

TEST(MakeCompatStrTest, DropsOnlyNul) {
  // The length 7 is needed, since a plain literal would end after "a". The three NULs go and the
  // two bytes of the accented letter stay.
  EXPECT_EQ(make_compat_str(std::string("a\0b\0\0\xC3\xA9", 7)), "ab\xC3\xA9");
  EXPECT_EQ(make_compat_str("plain"), "plain");
}

TEST(ShortenStrTest, CountsCharacters) {
  struct Case {
    std::string in;
    std::uint32_t size;
    std::string want;
  };
  // Ten two-byte characters.
  std::string greek;
  // Ten characters but twenty bytes: a limit of 12 leaves the string whole only if characters are
  // counted.
  for (int i = 0; i < 10; ++i) greek += "\xCE\xB1";
  // The " ... " takes five characters and the rest is split evenly: size 9 leaves 4, two on each
  // side. Size 8 leaves 3, which rounds down to one on each side, so the result has 7 characters.
  // At sizes 3 and 4 the text is simply cut, and a text that fits is returned as it is.
  const std::vector<Case> cases = {
      {"abcdefghij", 9, "ab ... ij"},
      {"abcdefghij", 4, "abcd"},
      {"abcdefghij", 10, "abcdefghij"},
      {"abcdefghij", 7, "a ... j"},
      {"abcdefghij", 8, "a ... j"},
      {"abcdefghij", 0, ""},
      {"abc", 6, "abc"},
      {greek, 12, greek},
      {greek, 3, "\xCE\xB1\xCE\xB1\xCE\xB1"},  // cut on characters, not bytes
      {greek, 9, "\xCE\xB1\xCE\xB1 ... \xCE\xB1\xCE\xB1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shorten_str(c.in, c.size), c.want) << c.in << " / " << c.size;
  }
}

TEST(FormatIntTest, AlphaAndRoman) {
  // Letters count as 1 to 26 with no zero digit, so 26 is "z" and 27 is "aa"; 52 is 1*26 + 26,
  // "az", and 702 is 26*26 + 26, "zz". The last entry is the largest 32-bit value.
  const std::vector<std::pair<std::uint32_t, std::string>> alpha = {
      {1, "a"},   {26, "z"},   {27, "aa"},   {28, "ab"},
      {52, "az"}, {702, "zz"}, {703, "aaa"}, {4294967295u, "mwlqkwu"}};
  for (const auto& [v, want] : alpha) EXPECT_EQ(format_int_alpha(v), want) << v;

  using Pair = std::pair<std::uint32_t, std::string>;
  // Covers the subtractive pairs (iv, ix, xl, xc, cd, cm) and both ends of the range; 3888 is the
  // longest numeral in it, with 15 letters.
  const std::vector<Pair> roman = {
      {1, "i"},          {4, "iv"},        {9, "ix"},           {14, "xiv"},
      {40, "xl"},        {90, "xc"},       {400, "cd"},         {900, "cm"},
      {1994, "mcmxciv"}, {2024, "mmxxiv"}, {3999, "mmmcmxcix"}, {3888, "mmmdccclxxxviii"}};
  for (const auto& [v, want] : roman) EXPECT_EQ(format_int_roman(v), want) << v;
}

TEST(FormatIntTest, RefusalsCarryTheirMessages) {
  auto a = format_int_alpha(0);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), PdfError::Kind::InvalidArgument);
  EXPECT_EQ(a.error().text(), "value must be positive");
  // The 4000 in the message is an exclusive end: 3999 is accepted in the test above, 4000 is
  // refused here.
  for (std::uint32_t v : {0u, 4000u, 4294967295u}) {
    auto r = format_int_roman(v);
    // error() may be read only from a failed result, so the ASSERT has to come first.
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error().kind(), PdfError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), "value must be in range 1..4000");
  }
}

}  // namespace
}  // namespace quarnel
