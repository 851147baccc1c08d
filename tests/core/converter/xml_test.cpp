/*
 * Pins the exact bytes that XMLConverter writes for small hand-built pages. Most tests build an
 * LTPage, pass it through body, which cuts off the header written at construction, and then
 * compare the page element whole or search it for a fragment. The cases cover the header and
 * footer, number formatting, escaping, text groups, line direction and characters that XML cannot
 * hold. Since the comparison is by bytes, spacing, attribute order and line ends are part of what
 * is checked.
 */
#include "converter/xml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pages.hpp"

namespace quarnel {
namespace {

using namespace quarnel::testing;

std::string body(LTPage page, bool stripcontrol = false) {
  ByteBuffer out;
  auto c = XMLConverter<ByteBuffer*>::with_options(&out, "utf-8", 1, std::nullopt, stripcontrol);
  // Construction has already written the declaration and the opening pages tag, so the size here
  // marks where the page starts. The converter is not closed before the bytes are read, so the
  // result ends at the closing page tag.
  std::size_t head = out.size();
  c.receive_layout(std::move(page));
  return out.bytes().substr(head);
}

// The font and size are the defaults of make_char, so this only matches characters made with them.
// The text goes in unescaped: a caller that needs markup characters must pass them already
// escaped.
std::string text_el(std::string_view t, std::string_view bbox) {
  return "<text font=\"Helvetica\" bbox=\"" + std::string(bbox) + "\" size=\"10.000\">" +
         std::string(t) + "</text>\n";
}

TEST(XMLConverterTest, DeclarationAndFooter) {
  ByteBuffer out;
  // An empty encoding name leaves the encoding attribute out of the declaration.
  XMLConverter<ByteBuffer*> c(&out, "", 1, std::nullopt);
  c.close();
  // A second close writes the footer again, and the expected text holds it twice.
  c.close();
  EXPECT_EQ(out.bytes(), "<?xml version=\"1.0\" ?>\n<pages>\n</pages>\n</pages>\n");
  ByteBuffer with;
  XMLConverter<ByteBuffer*> d(&with, "utf-8", 1, std::nullopt);
  EXPECT_EQ(with.bytes(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n");
}

TEST(XMLConverterTest, GraphicsNumbersAndNames) {
  // 612.0625 lies exactly halfway between two three-decimal values and is expected as 612.062, the
  // even one. The rotation 90.0 is written as a whole number.
  LTPage page(3, {0, 0, 612.0625, 792}, 90.0);
  // Line widths are cut to whole numbers, not rounded: 0.5 becomes 0 and the curve's 2.9 becomes
  // 2. The rectangle's NaN has no whole value and is written as 0.
  page.add(LTLine::create(0.5, {0, 0}, {10, 0}, true, false, false, {}, {}));
  page.add(LTRect::create(std::nan(""), {1, 2, 3, 4}, true, false, false, {}, {}));
  page.add(LTCurve::create(2.9, {{0, 0}, {1, 1}}, true, false, false, {}, {}));
  LTFigure fig("Fm<\"&", {0, 0, 10, 10}, Matrix{});
  // The written width and height come from the box, cut to whole numbers, so 10.9 by 5 gives 10
  // and 5; the {1, 1} passed beside it does not show.
  fig.add(LTImage::create("Im0", {0, 0, 10.9, 5}, {1, 1}, false, 8, {}));
  fig.add(make_char("<", {1, 1, 2, 2}, "F<&\">"));
  page.add(Owned<LTFigure>(std::move(fig)));
  EXPECT_EQ(body(std::move(page)),
            "<page id=\"3\" bbox=\"0.000,0.000,612.062,792.000\" rotate=\"90\">\n"
            "<line linewidth=\"0\" bbox=\"0.000,0.000,10.000,0.000\" />\n"
            "<rect linewidth=\"0\" bbox=\"1.000,2.000,3.000,4.000\" />\n"
            "<curve linewidth=\"2\" bbox=\"0.000,0.000,1.000,1.000\" "
            "pts=\"0.000,0.000,1.000,1.000\"/>\n"
            "<figure name=\"Fm&lt;&quot;&amp;\" bbox=\"0.000,0.000,10.000,10.000\">\n"
            "<image width=\"10\" height=\"5\" />\n"
            "<text font=\"F&lt;&amp;&quot;&gt;\" bbox=\"1.000,1.000,2.000,2.000\" "
            "size=\"10.000\">&lt;</text>\n"
            "</figure>\n"
            "</page>\n");
}

TEST(XMLConverterTest, LayoutSectionOnlyWithGroups) {
  LTPage none = page_with({});
  EXPECT_EQ(body(none), "<page id=\"1\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\">\n"
                        "</page>\n");
  LTPage empty = page_with({});
  // Groups that are present but empty still produce a layout element, unlike groups that were not
  // set at all.
  empty.container.groups.emplace();
  EXPECT_NE(body(empty).find("<layout>\n</layout>\n</page>\n"), std::string::npos);

  LTTextBoxHorizontal box;
  box.add(make_line({"a"}));
  box.index = 4;
  std::vector<TextGroupElement> inner;
  // The box is copied here because it is used again in the outer group. Both copies carry id 4,
  // and since they share one box, each group's bounds are also 0,0,10,10.
  inner.emplace_back(TextBoxType(box));
  std::vector<TextGroupElement> outer;
  outer.emplace_back(std::make_unique<LTTextGroup>(std::move(inner), false));
  outer.emplace_back(TextBoxType(box));
  LTPage grouped = page_with({});
  grouped.container.groups.emplace();
  grouped.container.groups->emplace_back(std::move(outer), false);
  EXPECT_NE(body(std::move(grouped))
                .find("<layout>\n"
                      "<textgroup bbox=\"0.000,0.000,10.000,10.000\">\n"
                      "<textgroup bbox=\"0.000,0.000,10.000,10.000\">\n"
                      "<textbox id=\"4\" bbox=\"0.000,0.000,10.000,10.000\" />\n"
                      "</textgroup>\n"
                      "<textbox id=\"4\" bbox=\"0.000,0.000,10.000,10.000\" />\n"
                      "</textgroup>\n"
                      "</layout>\n"),
            std::string::npos);
}

TEST(XMLConverterTest, RightToLeftLinesInDisplayOrder) {
  // Single characters: matched one by one, each keeping its own box; the newline last.
  std::string rtl = body(page_with({TextLineType(make_line({"א", "ב", "ג"}))}));
  EXPECT_NE(rtl.find(text_el("ג", "20.000,0.000,30.000,10.000") +
                     text_el("ב", "10.000,0.000,20.000,10.000") +
                     text_el("א", "0.000,0.000,10.000,10.000") + "<text>\n</text>\n"),
            std::string::npos)
      << rtl;
  // A two-character element: the line is written in reverse element order.
  std::string lig = body(page_with({TextLineType(make_line({"א", "בג"}))}));
  // Only the order of elements is reversed. The two characters inside one element keep their
  // order, and the element keeps its box from 10 to 20.
  EXPECT_NE(lig.find(text_el("בג", "10.000,0.000,20.000,10.000") +
                     text_el("א", "0.000,0.000,10.000,10.000")),
            std::string::npos)
      << lig;
  // Left-to-right text stays in its order.
  std::string ltr = body(page_with({TextLineType(make_line({"a", "b"}, false))}));
  // The line was made without a newline annotation, so the closing tag must follow the last
  // character directly.
  EXPECT_NE(ltr.find(text_el("a", "0.000,0.000,10.000,10.000") +
                     text_el("b", "10.000,0.000,20.000,10.000") + "</textline>\n"),
            std::string::npos);
}

TEST(XMLConverterTest, VerticalBoxAndControlCharacters) {
  LTTextBoxVertical box;
  LTTextLineVertical line = LTTextLineVertical::create(0.1);
  line.add_element(char_element(make_char("a\x0c\tb\r")));
  line.set_bbox({0, 0, 10, 10});
  box.add(std::move(line));
  box.index = 0;
  LTPage page = page_with({TextBoxType(std::move(box))});
  // The page is passed as a copy because the stripcontrol check below needs it again.
  std::string plain = body(page);
  EXPECT_NE(plain.find("<textbox id=\"0\" bbox=\"0.000,0.000,10.000,10.000\" "
                       "wmode=\"vertical\">\n<textline"),
            std::string::npos);
  // XML cannot carry U+000C in any form: U+FFFD stands in its place, unless stripcontrol
  // removes it.
  EXPECT_NE(plain.find(">a\xEF\xBF\xBD\tb\r</text>"), std::string::npos);
  // Only the form feed goes; tab and carriage return are legal in XML and stay in both modes.
  EXPECT_NE(body(page, true).find(">a\tb\r</text>"), std::string::npos);
}

TEST(XMLConverterTest, CharactersXmlCannotCarryBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // The input with a NUL gives its length explicitly, as a string built from a plain literal would
  // end at the NUL. Replacement works on ill-formed pieces: the cut-off pair E2 82 counts as one
  // piece and gives one U+FFFD, while each of the three surrogate bytes gives its own.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain \t\n\r text", "plain \t\n\r text"},  // nothing to replace: viewed as is
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x1f", r + r},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", r + "|" + r + "|" + r},  // FFFE, FFFF
      {"\xF0\x9F\x98\x80\xEE\x80\x80", "\xF0\x9F\x98\x80\xEE\x80\x80"},  // U+1F600, U+E000
      {"\xED\xA0\x80x", r + r + r + "x"},  // an encoded surrogate: three ill-formed bytes
      {"\xC3", r},                        // a sequence cut short
      {"\xE2\x82x\xFF", r + "x" + r},
  };
  for (const Case& c : cases) {
    std::string storage;
    // The result may refer to storage or to the input, so it is copied into a string while both
    // are alive.
    EXPECT_EQ(std::string(xml_chars(c.in, storage)), c.out) << c.in;
  }
  // In attributes as in text, with or without stripcontrol.
  for (bool strip : {false, true}) {
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    LTFigure fig("Fm\x01", {0, 0, 1, 1}, Matrix{});
    fig.add(make_char("\x02\xEF\xBF\xBF", {0, 0, 1, 1}, "F\x03<"));
    page.add(Owned<LTFigure>(std::move(fig)));
    std::string got = body(std::move(page), strip);
    EXPECT_NE(got.find("<figure name=\"Fm" + r + "\""), std::string::npos) << got;
    EXPECT_NE(got.find("<text font=\"F" + r + "&lt;\""), std::string::npos) << got;
    // Without stripping, U+0002 and U+FFFF each become U+FFFD, giving two. With stripping, U+0002
    // is removed first and one is left. The names checked above are replaced in both modes, never
    // stripped.
    EXPECT_NE(got.find("\">" + std::string(strip ? "" : r) + r + "</text>"), std::string::npos)
        << got;
  }
}

}  // namespace
}  // namespace quarnel
