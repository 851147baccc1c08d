#include "converter/html.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pages.hpp"

namespace quarnel {
namespace {

using namespace quarnel::testing;

const char kHead[] =
    "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "</head><body>\n";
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
  items.emplace_back(LTLine::create(1, {0, 0}, {5, 5}, true, false, false, {}, {}));
  items.emplace_back(LTRect::create(1, {0, 0, 5, 5}, true, false, false, {}, {}));
  items.emplace_back(LTCurve::create(1, {{0, 0}, {10, 20}, {30, 0}}, true, false, false, {}, {}));
  items.emplace_back(LTImage::create("Im<1>\"", {100, 100, 200, 150}, {2, 2}, false, 8, {}));
  items.emplace_back(LTAnno{"&"});
  c.receive_layout(page_with(std::move(items)));
  EXPECT_EQ(out.bytes(),
            std::string(kHead) + kPageFrame +
                "<span style=\"font-family: Times&lt;&amp;&quot;&gt;; font-size:10px\">a&lt;"
                "</span>"
                "<span style=\"position:absolute; border: black 1px solid; left:0px; top:822px; "
                "width:30px; height:20px;\"></span>\n"
                "<img src=\"Im&lt;1&gt;&quot;\" border=\"1\" style=\"position:absolute; "
                "left:100px; top:692px;\" width=\"100\" height=\"50\" />\n"
                "&amp;");
}

TEST(HTMLConverterTest, TextBoxesInNormalAndExactMode) {
  LTTextBoxHorizontal box;
  box.add(make_line({"a", "b"}, true, 700));
  box.index = 0;
  std::vector<LTItem> items;
  items.emplace_back(TextBoxType(box));
  items.emplace_back(make_char("x", {10, 20, 20, 30}));

  ByteBuffer normal;
  HTMLConverter<ByteBuffer*> n(&normal, "utf-8", 1, std::nullopt);
  n.set_showpageno(false);
  n.receive_layout(page_with(items));
  // Default colours: no frame or label for the box, its text in a div.
  EXPECT_NE(normal.bytes().find("<div style=\"position:absolute; border: textbox 1px solid; "
                                "writing-mode:lr-tb; left:0px; top:132px; width:20px; "
                                "height:10px;\">ab\n</div>"),
            std::string::npos);

  ByteBuffer exact;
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
  EXPECT_EQ(other.bytes(), normal.bytes());
}

TEST(HTMLConverterTest, PagesStackWithScaleAndMargin) {
  ByteBuffer out;
  auto c = HTMLConverter<ByteBuffer*>::with_options(&out, "utf-8", 1, std::nullopt, 2.0, 1.0);
  c.set_showpageno(false);
  c.receive_layout(page_with({}));
  c.receive_layout(page_with({}, 2));
  EXPECT_NE(out.bytes().find("top:1784px; width:1224px; height:1584px;"), std::string::npos);
  EXPECT_EQ(c.pageno, 3);
  EXPECT_DOUBLE_EQ(c.yoffset, 50 + 792 + 50 + 792 + 50);
}

TEST(HTMLConverterTest, PixelNumbersTruncateAndClamp) {
  ByteBuffer out;
  HTMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
  c.set_showpageno(false);
  std::vector<LTItem> items;
  LTCurve curve;
  curve.component = LTComponent(-1.9, std::nan(""), 1e300, std::nan(""));
  items.emplace_back(curve);
  c.receive_layout(page_with(std::move(items)));
  EXPECT_NE(out.bytes().find("left:-1px; top:0px; width:2147483647px; height:0px;"),
            std::string::npos);
}

}  // namespace
}  // namespace quarnel
