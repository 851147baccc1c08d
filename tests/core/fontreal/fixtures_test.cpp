// Fonts of files written by real tools (tests/fixtures/fonts_real/make_fixtures.sh), loaded
// through the document the way page interpretation loads them.
#include <gtest/gtest.h>

#include "font/font_encoding_cache.hpp"
#include "real_font_util.hpp"

namespace quarnel::test {
namespace {

RealFile fixture(const char* name) {
  return RealFile(fixture_dir() / name);
}

TEST(RealFixtureFonts, LatexType1WithDifferencesAndWithoutEncoding) {
  RealFile file = fixture("latex-type1.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  ASSERT_EQ(fonts.size(), 2u);

  // Latin Modern in T1 encoding: an indirect Encoding dictionary whose Differences rename the
  // codes (28 is the fi ligature, 233 eacute); no ToUnicode.
  const auto lm = font_named(fonts, "+LMRoman10-Regular");
  ASSERT_TRUE(lm);
  EXPECT_FALSE(lm->unicode_map());
  ASSERT_TRUE(lm->cid2unicode());
  EXPECT_EQ(decode_text(*lm, "\x1C" "Caf\xE9"), "\uFB01Caf\u00E9");
  EXPECT_EQ(lm->decode(bytes_of("\x1C\xE9")), (std::vector<std::uint32_t>{28, 233}));
  EXPECT_DOUBLE_EQ(lm->char_width(28), 0.5556);
  EXPECT_DOUBLE_EQ(lm->char_width('C'), 0.7222);
  EXPECT_DOUBLE_EQ(lm->char_width(27), 1.0);  // below FirstChar: the default width
  EXPECT_TRUE(is_horizontal_width(*lm, 'a', 0.5));
  EXPECT_DOUBLE_EQ(lm->get_descent(), -0.194);
  EXPECT_FALSE(lm->is_vertical());

  // Computer Modern with no Encoding entry: the StandardEncoding table, though the font's own
  // encoding puts its ligatures at codes StandardEncoding leaves empty (12 is fi in OT1).
  const auto cm = font_named(fonts, "+CMR10");
  ASSERT_TRUE(cm);
  EXPECT_EQ(decode_text(*cm, "Plain"), "Plain");
  EXPECT_EQ(cm->to_unichr(12), std::nullopt);
  EXPECT_DOUBLE_EQ(cm->char_width('P'), 0.6806);

  const auto shown = file.shown(0);
  EXPECT_EQ(text_in(shown, resource_of(fonts, lm)), "Caf\u00E9na\u00EFve\uFB01sh");
  EXPECT_EQ(text_in(shown, resource_of(fonts, cm)), "PlainTypeOne");
}

TEST(RealFixtureFonts, StandardFontsWithoutWidthsTakeTheMetrics) {
  RealFile file = fixture("reportlab-fonts.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  ASSERT_EQ(fonts.size(), 16u);
  const auto shown = file.shown(0);

  struct Case {
    const char* name;
    double h, e;  // AFM widths of H and e
  };
  const Case cases[] = {
      {"Courier", 0.6, 0.6},           {"Courier-Bold", 0.6, 0.6},
      {"Courier-Oblique", 0.6, 0.6},   {"Courier-BoldOblique", 0.6, 0.6},
      {"Helvetica", 0.722, 0.556},     {"Helvetica-Bold", 0.722, 0.556},
      {"Helvetica-Oblique", 0.722, 0.556}, {"Helvetica-BoldOblique", 0.722, 0.556},
      {"Times-Roman", 0.722, 0.444},   {"Times-Bold", 0.778, 0.444},
      {"Times-Italic", 0.722, 0.444},  {"Times-BoldItalic", 0.778, 0.444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = font_named(fonts, c.name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->basefont(), c.name);
    EXPECT_TRUE(f->widths().empty());
    EXPECT_DOUBLE_EQ(f->char_width('H'), c.h);
    EXPECT_DOUBLE_EQ(f->char_width('e'), c.e);
    // WinAnsi 128 is the euro sign, but widths are looked up by the id taken as a code point,
    // and U+0080 has no metric width: the default applies.
    EXPECT_EQ(f->to_unichr(128), "\u20AC");
    EXPECT_DOUBLE_EQ(f->char_width(128), 1.0);
    EXPECT_DOUBLE_EQ(f->get_descent(), -0.25);  // no descriptor
    EXPECT_EQ(text_in(shown, resource_of(fonts, f)),
              std::string("Hello ") + c.name + ": caf\u00E9 \u20AC1");
  }

  // Symbol without an Encoding entry gets the StandardEncoding table; its metrics are keyed by
  // Unicode, so only ids that are also Symbol's characters (the space) find a width.
  const auto symbol = font_named(fonts, "Symbol");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->to_unichr('a'), "a");
  EXPECT_DOUBLE_EQ(symbol->char_width(' '), 0.25);
  EXPECT_DOUBLE_EQ(symbol->char_width('a'), 1.0);
  // ZapfDingbats: reportlab shows "nnn" (glyph a71, a black square, which other extractors
  // print as U+25A0). Here the text is the StandardEncoding letter and the width that of a110,
  // the glyph whose number equals the code.
  const auto dingbats = font_named(fonts, "ZapfDingbats");
  ASSERT_TRUE(dingbats);
  EXPECT_EQ(text_in(shown, resource_of(fonts, dingbats)), "nnnnnnn");
  EXPECT_DOUBLE_EQ(dingbats->char_width('n'), 0.694);
}

TEST(RealFixtureFonts, SimpleTrueTypeSubsets) {
  // reportlab: codes assigned in order of use, ToUnicode, FirstChar 0 with Widths.
  RealFile rl = fixture("reportlab-fonts.pdf");
  ASSERT_TRUE(rl.ok());
  const auto rl_fonts = rl.fonts(0);
  const auto dejavu = font_named(rl_fonts, "+DejaVuSans");
  ASSERT_TRUE(dejavu);
  EXPECT_TRUE(dejavu->unicode_map());
  EXPECT_EQ(decode_text(*dejavu, "Gr\x01\x02" "e"), "Gr\u00FC\u00DFe");
  EXPECT_NEAR(dejavu->char_width('G'), 0.775, 0.001);
  EXPECT_NEAR(dejavu->char_width(1), 0.634, 0.001);  // u dieresis
  EXPECT_NEAR(dejavu->get_descent(), -0.240, 0.001);
  EXPECT_EQ(text_in(rl.shown(0), resource_of(rl_fonts, dejavu)),
            "Gr\u00FC\u00DFe \u03A9\u03BC\u03AD\u03B3\u03B1 "
            "\u041F\u0440\u0438\u0432\u0435\u0442");

  // LibreOffice: subsets with their own code order and ToUnicode; the descriptor says
  // Descent 0.
  RealFile lo = fixture("libreoffice-truetype.pdf");
  ASSERT_TRUE(lo.ok());
  const auto lo_fonts = lo.fonts(0);
  ASSERT_EQ(lo_fonts.size(), 2u);
  const auto sans = font_named(lo_fonts, "+DejaVuSans");
  const auto serif = font_named(lo_fonts, "+DejaVuSerif");
  ASSERT_TRUE(sans && serif);
  EXPECT_DOUBLE_EQ(sans->get_descent(), 0.0);
  EXPECT_DOUBLE_EQ(sans->char_width(1), 0.774);  // G, the first code used
  const auto lo_shown = lo.shown(0);
  EXPECT_EQ(text_in(lo_shown, resource_of(lo_fonts, sans)), "Gr\u00FC\u00DFe aus K\u00F6ln");
  EXPECT_EQ(text_in(lo_shown, resource_of(lo_fonts, serif)),
            "\u03A9\u03BC\u03AD\u03B3\u03B1 \u041F\u0440\u0438\u0432\u0435\u0442 "
            "\u0100\u0112\u012A\u014C\u016A");
}

TEST(RealFixtureFonts, Type0IdentityHWithToUnicode) {
  RealFile file = fixture("cairo-type0.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  std::shared_ptr<const PDFCIDFont> cid;
  for (const auto& [name, f] : fonts) {
    if (!f->cid2unicode()) cid = f;
  }
  ASSERT_TRUE(cid);
  EXPECT_EQ(cid->fontname().value_or("").substr(6), "+DejaVuSerif");
  ASSERT_TRUE(std::holds_alternative<IdentityCMap>(cid->cmap().value()));
  EXPECT_FALSE(cid->is_vertical());
  // Two bytes an id; an odd trailing byte gives nothing.
  EXPECT_EQ(cid->decode(bytes_of(std::string_view("\x00\x01\x00\x02\x00", 5))),
            (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(cid->to_unichr(1), "\u03A9");
  EXPECT_DOUBLE_EQ(cid->char_width(1), 0.829);  // from W
  EXPECT_DOUBLE_EQ(cid->get_descent(), -0.235);
  EXPECT_EQ(text_in(file.shown(0), resource_of(fonts, cid)),
            "\u03A9\u03BC\u03AD\u03B3\u03B1\u041F\u0440\u0438\u0432\u0435\u0442"
            "\u0100\u0112\u012A\u014C\u016A");
}

TEST(RealFixtureFonts, AdobeIdentityWithoutToUnicodeReadsTheTrueTypeCmap) {
  // WeasyPrint's subset keeps (0,3) and (3,1) cmap tables: glyph 75 is h, 68 a, 69 b, 76 i.
  // pdftotext, which does not read them, prints the glyph ids as letters ("KDELEL").
  RealFile file = fixture("habibi-no-tounicode.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  const auto serif = font_named(fonts, "+DejaVuSerif");
  ASSERT_TRUE(serif);
  ASSERT_TRUE(serif->unicode_map());
  EXPECT_EQ(decode_text(*serif, std::string("\x00\x4B\x00\x44", 4)), "ha");
  EXPECT_EQ(text_in(file.shown(0), resource_of(fonts, serif)), "habibi");

  // cairo's subsets have no cmap table at all: without ToUnicode nothing gives the text of the
  // composite font, while the simple WinAnsi fonts beside it keep theirs.
  RealFile cairo = fixture("cairo-type0-no-tounicode.pdf");
  ASSERT_TRUE(cairo.ok());
  const auto cfonts = cairo.fonts(0);
  const auto cshown = cairo.shown(0);
  std::size_t composite = 0;
  for (const auto& [name, f] : cfonts) {
    if (f->cid2unicode()) continue;
    ++composite;
    EXPECT_FALSE(f->unicode_map()) << name;
    EXPECT_EQ(text_in(cshown, name), "") << name;
    EXPECT_DOUBLE_EQ(f->char_width(1), 0.829) << name;  // widths do not need the text map
  }
  EXPECT_EQ(composite, 1u);
  EXPECT_EQ(text_in(cshown, resource_of(cfonts, font_named(cfonts, "+DejaVuSans"))),
            "Gr\u00FC\u00DFe aus K\u00F6ln");
}

TEST(RealFixtureFonts, EncryptedFilesGiveTheSameFonts) {
  // The ToUnicode streams (RC4), the embedded TrueType programs and the font dictionaries in
  // object streams (AES-256) all come through decryption.
  struct Case {
    const char* encrypted;
    const char* plain;
  };
  for (const Case& c : {Case{"encrypted-rc4-cairo.pdf", "cairo-type0.pdf"},
                        Case{"encrypted-aes256-habibi.pdf", "habibi-no-tounicode.pdf"}}) {
    SCOPED_TRACE(c.encrypted);
    RealFile enc(fixture_dir() / c.encrypted, "fontuser");
    RealFile plain = fixture(c.plain);
    ASSERT_TRUE(enc.ok() && plain.ok());
    const std::string text = plain.text(0);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(enc.text(0), text);
    const auto ef = enc.fonts(0);
    const auto pf = plain.fonts(0);
    ASSERT_EQ(ef.size(), pf.size());
    for (const auto& [name, font] : pf) {
      ASSERT_TRUE(ef.contains(name)) << name;
      const PDFCIDFont& e = *ef.at(name);
      EXPECT_EQ(e.fontname(), font->fontname()) << name;
      EXPECT_EQ(e.unicode_map().has_value(), font->unicode_map().has_value()) << name;
      for (std::uint32_t cid : {1u, 3u, 68u, 75u}) {
        EXPECT_EQ(e.to_unichr(cid), font->to_unichr(cid)) << name << " " << cid;
        EXPECT_EQ(e.char_width(cid), font->char_width(cid)) << name << " " << cid;
      }
    }
  }
}

TEST(RealFixtureFonts, GhostscriptType3) {
  RealFile file = fixture("gs-type3.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  ASSERT_EQ(fonts.size(), 1u);
  const auto& [resource, font] = *fonts.begin();
  // No BaseFont and no descriptor: the resource name is the font name.
  EXPECT_EQ(font->fontname(), resource);
  EXPECT_EQ(font->basefont(), std::nullopt);
  EXPECT_DOUBLE_EQ(font->get_descent(), -0.25);
  // The font matrix is the usual 0.001: widths count in thousandths of text space.
  EXPECT_DOUBLE_EQ(font->char_width('A'), 0.6);
  EXPECT_DOUBLE_EQ(font->char_width('D'), 0.3);
  // ToUnicode covers A, B and eacute. Code 68 is named g68, which is no glyph name, so the
  // Differences leave StandardEncoding's D in place (the same letter pdftotext prints, from the
  // code itself).
  EXPECT_EQ(decode_text(*font, "ABCD"), "AB\u00E9D");
  const auto shown = file.shown(0);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "AB\u00E9D");
  EXPECT_DOUBLE_EQ(shown[0].width, 1.8);
  EXPECT_EQ(shown[1].text, "\u00E9AB");
}

TEST(RealFixtureFonts, EncodingTablesAreKeptByTheDocument) {
  // The Type3 font's Encoding is an indirect object: its table is built once for the document,
  // however many times the page is interpreted and through however many sources.
  RealFile file = fixture("gs-type3.pdf");
  ASSERT_TRUE(file.ok());
  const FontEncodingCache& cache = file.document()->layer_cache<FontEncodingCache>();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(file.text(0), file.text(0));
  EXPECT_EQ(cache.size(), 1u);
  const DocumentContentSource other(file.document());
  const auto mine = file.fonts(0);
  const auto theirs = file.fonts(0, &other);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  ASSERT_TRUE(mine.begin()->second->cid2unicode());
  EXPECT_EQ(mine.begin()->second->cid2unicode(), theirs.begin()->second->cid2unicode());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(RealFixtureFonts, PredefinedCjkCMapWithoutToUnicode) {
  // reportlab's HeiseiMin-W3 over UniJIS-UCS2-H (Adobe-Japan1, not embedded). The codes are
  // kept as character ids and the only text map is the small built-in JIS X 0208 one, which is
  // keyed by JIS codes: the UCS-2 codes of the text find nothing. pdftotext prints the text
  // ("あいう ABC") from the CMap's Unicode values.
  RealFile file = fixture("reportlab-fonts.pdf");
  ASSERT_TRUE(file.ok());
  const auto fonts = file.fonts(0);
  const auto heisei = font_named(fonts, "HeiseiMin-W3");
  ASSERT_TRUE(heisei);
  const CMap* cmap = heisei->cmap().as_cmap();
  ASSERT_TRUE(cmap);
  EXPECT_EQ(cmap->name(), "UniJIS-UCS2-H");
  EXPECT_FALSE(heisei->cid2unicode());
  EXPECT_EQ(heisei->decode(bytes_of(std::string_view("\x30\x42\x00\x41", 4))),
            (std::vector<std::uint32_t>{0x3042, 0x41}));
  EXPECT_EQ(heisei->to_unichr(0x3042), std::nullopt);
  EXPECT_EQ(heisei->to_unichr(0x2422), "\u3042");  // the JIS code of the same letter
  EXPECT_DOUBLE_EQ(heisei->char_width(0x3042), 1.0);
  EXPECT_DOUBLE_EQ(heisei->get_descent(), -0.241);
  EXPECT_EQ(text_in(file.shown(0), resource_of(fonts, heisei)), "");
}

}  // namespace
}  // namespace quarnel::test
