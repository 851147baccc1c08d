#include "font/glyph_list.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarnel {
namespace {

TEST(GlyphListTest, TableHoldsTheSingleCodePointEntries) {
  const GlyphTable& t = glyphname2unicode();
  // 4281 entries, of which 81 map to several code points.
  EXPECT_EQ(t.size(), 4200u);
  EXPECT_EQ(t.at("A"), U'A');
  EXPECT_EQ(t.at("Euro"), U'\u20AC');
  EXPECT_EQ(t.at("uogonek"), U'\u0173');
  // A multi-code-point line (dalethatafpatah;05D3 05B2) is not in the table.
  EXPECT_EQ(t.count("dalethatafpatah"), 0u);
}

TEST(GlyphListTest, ConcurrentFirstUseSeesOneTable) {
  std::vector<const GlyphTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &glyphname2unicode(); });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

struct NameCase {
  const char* name;
  const char* text;            // expected text when it converts
  PdfError::Kind error;        // expected error otherwise
  const char* error_text;      // UnknownGlyph payload
  std::uint32_t error_number;  // InvalidUnicode payload
};

TEST(GlyphListTest, Name2UnicodeForms) {
  const auto OK = PdfError::Kind::TokenError;  // unused marker for success rows
  const NameCase cases[] = {
      {"A", "A", OK, "", 0},
      {"uni20AC", "\u20AC", OK, "", 0},
      {"uni20AC0041",
       "\u20AC"
       "A",
       OK, "", 0},                       // several groups
      {"UNI20ac", "\u20AC", OK, "", 0},  // prefix and digits in any case
      {"u1F600", "\U0001F600", OK, "", 0},
      {"f_i", "fi", OK, "", 0},                // ligature components
      {"a.sc", "a", OK, "", 0},                // suffix dropped
      {"uogonek", "\u0173", OK, "", 0},        // a "u" name that is no number
      {"uni20AC.alt_x", "\u20AC", OK, "", 0},  // cut at the first dot before splitting
      {"uni20A", nullptr, PdfError::Kind::UnknownGlyph, "uni20A", 0},  // not the uni form
      {"notdef", nullptr, PdfError::Kind::UnknownGlyph, "notdef", 0},
      {".notdef", nullptr, PdfError::Kind::UnknownGlyph, "", 0},
      {".x", nullptr, PdfError::Kind::UnknownGlyph, "", 0},
      {"uniD800", nullptr, PdfError::Kind::UnknownGlyph, "uniD800", 0},
      {"uD800", nullptr, PdfError::Kind::InvalidUnicode, "", 0xD800},
      {"u110000", nullptr, PdfError::Kind::InvalidUnicode, "", 0x110000},
      {"f_", nullptr, PdfError::Kind::UnknownGlyph, "", 0},  // empty last component
      {"f_nosuchglyph_i", nullptr, PdfError::Kind::UnknownGlyph, "nosuchglyph", 0},
      {"Agrave", "\u00C0", OK, "", 0},
      {"un\xC4\xB0"
       "20AC",
       nullptr, PdfError::Kind::UnknownGlyph,
       "un\xC4\xB0"
       "20AC",
       0},  // non-ASCII: table lookup
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = name2unicode(c.name);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << r.error().to_string();
      EXPECT_EQ(*r, c.text);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.error);
    if (c.error == PdfError::Kind::UnknownGlyph) {
      EXPECT_EQ(r.error().text(), c.error_text);
    }
    if (c.error == PdfError::Kind::InvalidUnicode) {
      EXPECT_EQ(r.error().number(), c.error_number);
    }
  }
}

}  // namespace
}  // namespace quarnel
