// Fonts of the corpus files, loaded through the document the way page interpretation loads
// them. Several of these fonts give other text than pdftotext prints; the tests hold this
// library's results and say where they differ.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "real_font_util.hpp"

namespace quarnel::test {
namespace {

class CorpusFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(corpus_dir() / "MANIFEST.tsv"))
      GTEST_SKIP() << "corpus not present at " << corpus_dir()
                   << " (set QUARNEL_CORPUS_DIR to point at it)";
  }
  RealFile open(const char* name) const { return RealFile(corpus_dir() / name); }
};

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

TEST_F(CorpusFonts, ShownTextHoldsTheExpectedSnippet) {
  // Files whose snippet this library does not produce from the fonts alone: right-to-left
  // strings are shown in visual order (layout reorders them), and the remaining ones are the
  // fonts whose text differs from pdftotext's by design (see the tests below).
  const std::set<std::string> differ = {
      "text/pdfjs-arabic-cidtruetype.pdf",      "text/pdfjs-hebrew.pdf",
      "text/pdfium-hebrew-simple-truetype.pdf", "fonts/pdfjs-type3-diacritics.pdf",
      "fonts/pdfjs-type0-90ms-rksj-h.pdf",      "fonts/pdfjs-type0-noembed-sjis.pdf",
      "fonts/pdfjs-type0-noembed-eucjp.pdf",    "text/pdfjs-vertical-identity-v.pdf",
      "text/pdfjs-vertical-90ms-rksj-v.pdf",
  };
  std::ifstream manifest(corpus_dir() / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  std::size_t checked = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() < 9 || cols[8].empty() || differ.contains(cols[0])) continue;
    SCOPED_TRACE(cols[0]);
    RealFile file(corpus_dir() / cols[0], cols[6]);
    ASSERT_TRUE(file.ok());
    std::string text;
    for (std::size_t p = 0; p < file.page_count() && p < 20; ++p) text += file.text(p);
    // Shown strings carry no layout spaces; compare without any.
    EXPECT_NE(without_spaces(text).find(without_spaces(cols[8])), std::string::npos);
    ++checked;
  }
  EXPECT_GE(checked, 35u);
}

TEST_F(CorpusFonts, Type3WithNamesOutsideTheGlyphList) {
  // Codes 97 and 98 are renamed square and triangle, which are no glyph names: the codes keep
  // StandardEncoding's a and b (pdftotext prints the same; mutool prints □△).
  RealFile simple = open("fonts/pdfjs-type3-simple.pdf");
  ASSERT_TRUE(simple.ok());
  const auto sfonts = simple.fonts(0);
  ASSERT_EQ(sfonts.size(), 1u);
  const auto& sfont = sfonts.begin()->second;
  EXPECT_EQ(sfont->basefont(), std::nullopt);
  EXPECT_EQ(simple.text(0), "ababab");

  // The Differences name every letter a192, a224, ...: a bitmap Type 3 font's numbered names,
  // each read as its number (Latin-1 here), as pdftotext and mutool read them.
  RealFile diacritics = open("fonts/pdfjs-type3-diacritics.pdf");
  ASSERT_TRUE(diacritics.ok());
  const auto shown = diacritics.shown(0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].text, "àÀâÂäÄçÇéÉè"
                           "ÈêÊëËîÎïÏôÔ"
                           "ùÙûÛüÜ");
  const auto dfonts = diacritics.fonts(0);
  ASSERT_EQ(dfonts.size(), 1u);
  const auto& dfont = dfonts.begin()->second;
  EXPECT_EQ(dfont->to_unichr(0xE0), "à");  // a224
  EXPECT_EQ(dfont->to_unichr(0xE9), "é");  // a233, where StandardEncoding has Oslash
  // Type3 widths are in the font's glyph space, which its matrix [0.011 0 0 0.011 0 0] maps to
  // text space: the glyph of code 0xE0 (width 45.2) advances 0.4972, as it is drawn; reading the
  // width as thousandths (0.0452) would pile the letters onto each other.
  EXPECT_NEAR(dfont->char_width(0xE0), 45.2 * 0.011, 1e-12);
  EXPECT_NEAR(dfont->char_width(0xC0), 67.75 * 0.011, 1e-12);
}

TEST_F(CorpusFonts, NonEmbeddedTrueTypeWithoutWidthsUsesTheAliasMetrics) {
  RealFile file = open("fonts/pdfjs-truetype-nonembedded-winansi.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  const auto arial = font_named(fonts, "Arial");
  ASSERT_TRUE(arial);
  EXPECT_TRUE(arial->widths().empty());
  EXPECT_DOUBLE_EQ(arial->char_width('I'), 0.278);  // Helvetica's I
  EXPECT_DOUBLE_EQ(arial->char_width('e'), 0.556);
  EXPECT_DOUBLE_EQ(arial->get_descent(), 0.21);  // the file's positive Descent, as written
  EXPECT_EQ(file.text(0), "Issue 5470 - the text should be red");
}

TEST_F(CorpusFonts, PredefinedCjkCMapsWithoutToUnicode) {
  // The two-byte CJK CMaps keep each code as its character id, and the only text map for
  // Adobe-Japan1 is the built-in JIS X 0208 one, keyed by JIS codes. So the JIS-coded file (CMap
  // H) gives its kana, while Shift-JIS and EUC codes find nothing; pdftotext prints the text of
  // all of them from the predefined CMaps' Unicode values.
  struct Case {
    const char* file;
    const char* cmap;
    std::string_view code;  // the first character's code
    std::uint32_t cid;
    const char* text;  // of the composite font
  };
  const Case cases[] = {
      {"fonts/pdfjs-type0-noembed-jis-h.pdf", "H", "\x24\x22", 0x2422,
       "\u3042\u3044\u3046\u3048\u304A"},
      {"fonts/pdfjs-type0-noembed-sjis.pdf", "90ms-RKSJ-H", "\x82\xA0", 0x82A0, ""},
      {"fonts/pdfjs-type0-noembed-eucjp.pdf", "EUC-H", "\xA4\xA2", 0xA4A2, ""},
      {"fonts/pdfjs-type0-90ms-rksj-h.pdf", "90ms-RKSJ-H", "\x93\xFA", 0x93FA, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RealFile file = open(c.file);
    ASSERT_TRUE(file.ok());
    const auto fonts = file.fonts(0);
    std::shared_ptr<const PDFCIDFont> cjk;
    for (const auto& [name, f] : fonts) {
      if (!f->cid2unicode()) cjk = f;
    }
    ASSERT_TRUE(cjk);
    ASSERT_TRUE(cjk->cmap().as_cmap());
    EXPECT_EQ(cjk->cmap().as_cmap()->name(), c.cmap);
    EXPECT_FALSE(cjk->is_vertical());
    EXPECT_EQ(cjk->decode(bytes_of(c.code)), std::vector<std::uint32_t>{c.cid});
    EXPECT_EQ(text_in(file.shown(0), resource_of(fonts, cjk)), c.text);
  }
  // The Latin fonts beside them are unaffected.
  RealFile jis = open("fonts/pdfjs-type0-noembed-jis-h.pdf");
  ASSERT_TRUE(jis.ok());
  const auto jfonts = jis.fonts(0);
  const auto ryumin = font_named(jfonts, "Ryumin-Light");
  ASSERT_TRUE(ryumin);
  EXPECT_DOUBLE_EQ(ryumin->get_descent(), -0.241);
  EXPECT_DOUBLE_EQ(ryumin->char_width(0x2422), 1.0);
  EXPECT_EQ(text_in(jis.shown(0), resource_of(jfonts, font_named(jfonts, "+CMR10"))), "ABC1231");
  RealFile rksj = open("fonts/pdfjs-type0-90ms-rksj-h.pdf");
  ASSERT_TRUE(rksj.ok());
  EXPECT_EQ(rksj.text(0), "Hello ASCII");
}

TEST_F(CorpusFonts, VerticalFonts) {
  // Identity-V over an embedded CIDFontType2 whose collection is Adobe-Japan1: the text map is
  // the built-in JIS one, which the glyph ids do not hit; pdftotext reads the embedded font's
  // cmap and prints あいうえお.
  RealFile idv = open("text/pdfjs-vertical-identity-v.pdf");
  ASSERT_TRUE(idv.ok());
  const auto vfonts = idv.fonts(0);
  ASSERT_EQ(vfonts.size(), 1u);
  const auto& aokin = vfonts.begin()->second;
  EXPECT_TRUE(aokin->is_vertical());
  EXPECT_TRUE(std::holds_alternative<IdentityCMap>(aokin->cmap().value()));
  EXPECT_DOUBLE_EQ(aokin->default_width(), -1000);  // no DW2; DW is not read
  EXPECT_EQ(aokin->char_disp(1), (CharDisp{CharDisp::Vertical{std::nullopt, 880}}));
  EXPECT_DOUBLE_EQ(aokin->get_descent(), -0.12);
  EXPECT_FALSE(aokin->widths().empty());  // W, given by reference, is resolved
  EXPECT_EQ(idv.text(0), "");

  // 90ms-RKSJ-V: the one two-byte range also takes the one-byte codes "abc" two at a time.
  RealFile rksj = open("text/pdfjs-vertical-90ms-rksj-v.pdf");
  ASSERT_TRUE(rksj.ok());
  const auto rfonts = rksj.fonts(0);
  ASSERT_EQ(rfonts.size(), 1u);
  const auto& koz = rfonts.begin()->second;
  EXPECT_TRUE(koz->is_vertical());
  EXPECT_EQ(koz->decode(bytes_of("abc")), std::vector<std::uint32_t>{0x6162});
  EXPECT_DOUBLE_EQ(koz->char_width(0x6162), -1.0);
  EXPECT_EQ(rksj.text(0), "");

  // Identity-V and Identity-H with ToUnicode: the text is there, in both directions.
  RealFile both = open("text/pdfjs-vertical-and-horizontal.pdf");
  ASSERT_TRUE(both.ok());
  const auto bfonts = both.fonts(0);
  std::size_t vertical = 0, horizontal = 0;
  for (const auto& [name, f] : bfonts) {
    (f->is_vertical() ? vertical : horizontal) += 1;
    EXPECT_TRUE(f->unicode_map()) << name;
  }
  EXPECT_EQ(vertical, 1u);
  EXPECT_GE(horizontal, 1u);
  const std::string sentence =
      "\u3042\u306E\u30A4\u30FC\u30CF\u30C8\u30FC\u30F4\u30A9\u306E\u3059\u304D\u3068\u304A"
      "\u3063\u305F\u98A8";
  const auto shown = both.shown(0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0].text, sentence);
  EXPECT_DOUBLE_EQ(shown[0].width, -17.0);  // 17 ids at the vertical default width
}

}  // namespace
}  // namespace quarnel::test
