/*
 * Checks the HTML converter's markup by building small layout pages in memory and comparing what
 * lands in a ByteBuffer, either whole or by searching for a fragment. The head is written on
 * construction, the page markup by receive_layout, and the footer with its page links by close.
 * PDF y runs upwards and CSS top runs downwards, so for items outside figures top is (offset +
 * page height - upper edge) * scale, with an offset of 50 for the first page. Offset and page
 * number carry over between pages, so every case starts with a fresh converter.
 */
#include "converter/html.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pages.hpp"

namespace quarnel {
namespace {

using namespace quarnel::testing;

// The head for the codec "utf-8". An empty codec leaves out the charset part, as the next test
// shows.
const char kHead[] =
    "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "</head><body>\n";
// Frame and label of a first page of 612 by 792 at scale 1. Its top is the starting offset: 50 +
// 792 - 792 = 50.
const char kPageFrame[] =
    "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:50px; width:612px; "
    "height:792px;\"></span>\n"
    "<div style=\"position:absolute; top:50px;\"><a name=\"1\">Page 1</a></div>\n";

TEST(HTMLConverterTest, HeadAndFooter) {
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "", 1, std::nullopt);
  EXPECT_EQ(out.bytes(),
            "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html\">\n"
            "</head><body>\n");
  // No page was received, so the link list is empty and the footer sits at 0px.
  c.close();
  EXPECT_TRUE(out.bytes().ends_with(
      "<body>\n<div style=\"position:absolute; top:0px;\">Page: </div>\n</body></html>\n"));
  ByteBuffer two;
  HTMLConverter<ByteBuffer*> d(&two, "utf-8", 1, std::nullopt);
  d.receive_layout(page_with({}));
  d.receive_layout(page_with({}, 2));
  d.close();
  EXPECT_NE(two.bytes().find("Page: <a href=\"#1\">1</a>, <a href=\"#2\">2</a></div>\n"),
            std::string::npos);
}

TEST(HTMLConverterTest, CharactersCurvesAndImagesWithEscapedNames) {
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
  std::vector<LTItem> items;
  // A subset prefix is cut, a NUL dropped, and what the file put in the name is escaped.
  items.emplace_back(make_char("a<", {10, 20, 20, 30}, std::string("ABCDEF+Ti\0mes<&\">", 17)));
  // The line and the rectangle leave nothing in the expected output below, while the curve gets a
  // black border.
  items.emplace_back(LTLine::create(1, {0, 0}, {5, 5}, true, false, false, {}, {}));
  items.emplace_back(LTRect::create(1, {0, 0, 5, 5}, true, false, false, {}, {}));
  // The box spans all the points, x 0 to 30 and y 0 to 20, so the top is 50 + 792 - 20 = 822.
  items.emplace_back(LTCurve::create(1, {{0, 0}, {10, 20}, {30, 0}}, true, false, false, {}, {}));
  items.emplace_back(LTImage::create("Im<1>\"", {100, 100, 200, 150}, {2, 2}, false, 8, {}));
  items.emplace_back(LTAnno{"&"});
  c.receive_layout(page_with(std::move(items)));
  // Comparing the whole output also proves that nothing is written for the line and the rectangle,
  // which a search for fragments would miss.
  EXPECT_EQ(out.bytes(),
            std::string(kHead) + kPageFrame +
                "<span style=\"font-family: 'Times\\3c \\26 \\22 \\3e '; font-size:10px\">a&lt;"
                "</span>"
                "<span style=\"position:absolute; border: black 1px solid; left:0px; top:822px; "
                "width:30px; height:20px;\"></span>\n"
                "<img src=\"Im%3C1%3E%22\" border=\"1\" style=\"position:absolute; "
                "left:100px; top:692px;\" width=\"100\" height=\"50\" />\n"
                "&amp;");
}

TEST(HTMLConverterTest, TextBoxesInNormalAndExactMode) {
  LTTextBoxHorizontal box;
  box.add(make_line({"a", "b"}, true, 700));
  box.index = 0;
  std::vector<LTItem> items;
  // The box and the items are copied, not moved, because three converters receive the same
  // content. The line's upper edge is 710, hence the top of 50 + 792 - 710 = 132.
  items.emplace_back(TextBoxType(box));
  items.emplace_back(make_char("x", {10, 20, 20, 30}));

  ByteBuffer normal;
  HTMLConverter<ByteBuffer*> n(&normal, "utf-8", 1, std::nullopt);
  n.set_showpageno(false);
  n.receive_layout(page_with(items));
  // Default colours: no frame or label for the box, its text in a div without a border.
  EXPECT_NE(normal.bytes().find("<div style=\"position:absolute; "
                                "writing-mode:lr-tb; left:0px; top:132px; width:20px; "
                                "height:10px;\">ab\n</div>"),
            std::string::npos);

  ByteBuffer exact;
  // Debug level 1 supplies the cyan and blue that the default colours leave out.
  auto e = HTMLConverter<ByteBuffer*>::with_debug(&exact, "utf-8", 1, std::nullopt, 1);
  e.set_layoutmode("exact");
  e.set_showpageno(false);
  e.receive_layout(page_with(items));
  std::string got = exact.bytes();
  // Frame and label "index + 1" only; the text is not written.
  EXPECT_NE(got.find("border: cyan 1px solid; left:0px; top:132px; width:20px; height:10px;"),
            std::string::npos);
  EXPECT_NE(got.find("<span style=\"position:absolute; color:blue; left:0px; top:132px; "
                     "font-size:20px;\">1</span>\n"),
            std::string::npos);
  // Here npos is the wanted result: the text must be absent.
  EXPECT_EQ(got.find("ab\n"), std::string::npos);
  // A loose character: no frame (no "char" rectangle colour), a black positioned span.
  EXPECT_NE(got.find("<span style=\"position:absolute; color:black; left:10px; top:812px; "
                     "font-size:10px;\">x</span>\n"),
            std::string::npos);

  // Any other spelling of the mode is the normal mode.
  ByteBuffer other;
  HTMLConverter<ByteBuffer*> o(&other, "utf-8", 1, std::nullopt);
  o.set_layoutmode("Exact");
  o.set_showpageno(false);
  o.receive_layout(page_with(items));
  // Equality with the whole normal output shows that the mode name is matched with its case.
  EXPECT_EQ(other.bytes(), normal.bytes());
}

TEST(HTMLConverterTest, PagesStackWithScaleAndMargin) {
  ByteBuffer out;
  auto c = HTMLConverter<ByteBuffer*>::with_options(&out, "utf-8", 1, std::nullopt, 2.0, 1.0);
  c.set_showpageno(false);
  c.receive_layout(page_with({}));
  c.receive_layout(page_with({}, 2));
  // The second page starts at 50 + 792 + 50 = 892, and scale 2 makes that 1784. The frame is
  // written even with page numbers off.
  EXPECT_NE(out.bytes().find("top:1784px; width:1224px; height:1584px;"), std::string::npos);
  EXPECT_EQ(c.pageno, 3);
  // The offset is kept in unscaled units: scale 2 does not show in it, and it already includes the
  // margin after the last page.
  EXPECT_DOUBLE_EQ(c.yoffset, 50 + 792 + 50 + 792 + 50);
}

// An absolutely positioned div is the origin for what lies inside it, so figure content must be
// placed from the figure's upper left corner and not from the page's. Two levels of nesting and an
// image after the figure check that the origin is both entered and restored.
TEST(HTMLConverterTest, FigureContentIsPlacedFromTheFigureCorner) {
  LTPage page(1, {0, 0, 612, 792}, 0.0);
  LTFigure outer("Fm0", {100, 300, 300, 300}, Matrix{});  // x, y, width, height
  outer.add(LTImage::create("Im0", {150, 400, 250, 500}, {2, 2}, false, 8, {}));
  LTFigure inner("Fm1", {200, 320, 100, 100}, Matrix{});
  inner.add(LTImage::create("Im1", {210, 330, 230, 350}, {2, 2}, false, 8, {}));
  // Each figure is filled before it is moved into its parent, since the local variable must not be
  // used afterwards.
  outer.add(Owned<LTFigure>(std::move(inner)));
  page.add(Owned<LTFigure>(std::move(outer)));
  page.add(LTImage::create("Im2", {10, 700, 20, 710}, {2, 2}, false, 8, {}));
  // Both debug levels must give the same positions; only the border may differ.
  for (int debug : {0, 1}) {
    ByteBuffer out;
    auto c = HTMLConverter<ByteBuffer*>::with_debug(&out, "utf-8", 1, std::nullopt, debug);
    c.scale = 2.0;
    c.set_showpageno(false);
    c.receive_layout(page);
    const std::string& got = out.bytes();
    // The figure itself from the page; its border only with a colour for "figure".
    std::string border = debug ? "border: yellow 1px solid; " : "";
    // The figure's upper edge is 300 + 300 = 600, so the top is (50 + 792 - 600) * 2 = 484.
    EXPECT_NE(got.find("<div style=\"position:absolute; " + border +
                       "writing-mode:lr-tb; left:200px; top:484px; width:600px; "
                       "height:600px;\">"),
              std::string::npos)
        << got;
    // (150 - 100) * 2, (600 - 500) * 2
    EXPECT_NE(got.find("src=\"Im0\" border=\"1\" style=\"position:absolute; left:100px; "
                       "top:200px;\""),
              std::string::npos);
    // The nested figure from the outer one, its image from the nested one.
    EXPECT_NE(got.find("left:200px; top:360px; width:200px; height:200px;\">"),
              std::string::npos);
    // From the nested figure's corner at x 200, y 420: (210 - 200) * 2 = 20 and (420 - 350) * 2 =
    // 140.
    EXPECT_NE(got.find("src=\"Im1\" border=\"1\" style=\"position:absolute; left:20px; "
                       "top:140px;\""),
              std::string::npos);
    // Back on the page after the figure.
    EXPECT_NE(got.find("src=\"Im2\" border=\"1\" style=\"position:absolute; left:20px; "
                       "top:264px;\""),
              std::string::npos);
  }
}

TEST(HTMLConverterTest, NamesStayInsideTheirPlace) {
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
  c.set_showpageno(false);
  std::vector<LTItem> items;
  // The quote and the backslash could end or alter the quoted CSS string, so they become hex
  // escapes. The space after each escape ends it; otherwise a following hex digit would be read as
  // part of it.
  items.emplace_back(make_char("a", {0, 0, 1, 1}, "X';background:url(http://e/)\\"));
  items.emplace_back(LTImage::create("http://evil.example/p.png", {0, 0, 1, 1}, {1, 1}, false,
                                     8, {}));
  items.emplace_back(LTImage::create("//h/..\\~%", {0, 0, 1, 1}, {1, 1}, false, 8, {}));
  c.receive_layout(page_with(std::move(items)));
  const std::string& got = out.bytes();
  EXPECT_NE(got.find("font-family: 'X\\27 ;background:url(http://e/)\\5c '; font-size"),
            std::string::npos)
      << got;
  // With colon and slashes encoded, the name can't act as a scheme or a host and stays a relative
  // file name. The percent sign is encoded too, so that a browser decodes back to the original
  // name.
  EXPECT_NE(got.find("src=\"http%3A%2F%2Fevil.example%2Fp.png\""), std::string::npos);
  EXPECT_NE(got.find("src=\"%2F%2Fh%2F..%5C%7E%25\""), std::string::npos);
}

TEST(HTMLConverterTest, PageIndexIsBounded) {
  // Links run from 1 to the page number minus one, so 1,000,000 still means 999,999 links, and one
  // more goes over the limit.
  EXPECT_FALSE(too_many_page_links(1'000'000));
  EXPECT_TRUE(too_many_page_links(1'000'001));
  EXPECT_FALSE(too_many_page_links(INT32_MIN));
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "utf-8", INT32_MAX, std::nullopt);
  // The index depends on the page number alone, so no page is needed here. A link with its
  // separator takes at most 30 bytes, which puts the full index near 30 million bytes, under the
  // bound below.
  c.close();
  // A caller that does not ask gets the index cut at the limit, not 2^31 links.
  EXPECT_LT(out.size(), std::size_t{40'000'000});
  EXPECT_NE(out.bytes().find(">999999</a></div>\n</body></html>\n"), std::string::npos);
}

TEST(HTMLConverterTest, PixelNumbersTruncateAndClamp) {
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
  c.set_showpageno(false);
  std::vector<LTItem> items;
  LTCurve curve;
  // Set directly so that these values reach the converter. Truncation goes towards zero, so -1.9
  // gives -1 and not -2; NaN gives 0, and 1e300 stops at the largest 32-bit integer. C++ leaves
  // converting an out-of-range double to an integer undefined, so the clamp has to come before the
  // cast.
  curve.component = LTComponent(-1.9, std::nan(""), 1e300, std::nan(""));
  items.emplace_back(curve);
  c.receive_layout(page_with(std::move(items)));
  EXPECT_NE(out.bytes().find("left:-1px; top:0px; width:2147483647px; height:0px;"),
            std::string::npos);
}

}  // namespace
}  // namespace quarnel
