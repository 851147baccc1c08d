#include "converter/hocr.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pages.hpp"

namespace quarnel {
namespace {

using namespace quarnel::testing;

// The page's output between the head and the footer.
std::string body(std::vector<LTItem> items, bool stripcontrol = false, bool close = false) {
  ByteBuffer out;
  auto c = HOCRConverter<ByteBuffer*>::with_options(&out, "utf-8", 1, std::nullopt, stripcontrol);
  std::size_t head = out.size();
  c.receive_layout(page_with(std::move(items)));
  if (close) c.close();
  return out.bytes().substr(head);
}

std::string word(std::string_view text, std::string_view bbox, std::string_view font = "Helvetica",
                 std::string_view style = "", std::string_view css_font = "") {
  std::string css = css_font.empty() ? "\"" + std::string(font) + "\"" : std::string(css_font);
  return "<span style='font:" + css + "; font-size:10; " + std::string(style) +
         "' class='ocrx_word' title='" + std::string(bbox) + "; x_font " + std::string(font) +
         "; x_fsize 10'>" + std::string(text) + "</span>";
}

TEST(HOCRConverterTest, HeadNamesTheCodec) {
  ByteBuffer out;
  HOCRConverter<ByteBuffer*> c(&out, "", 1, std::nullopt);
  EXPECT_TRUE(out.bytes().starts_with(
      "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n<head>\n"));
  ByteBuffer with;
  HOCRConverter<ByteBuffer*> d(&with, "utf-8", 1, std::nullopt);
  EXPECT_TRUE(with.bytes().starts_with(
      "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en' charset='utf-8'>\n"));
  EXPECT_TRUE(with.bytes().ends_with(
      "  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n"
      "</head>\n<body>\n"));
}

TEST(HOCRConverterTest, XmlDeclarationNamesEveryEncodingButUtf8) {
  const std::string html = "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'";
  struct Case {
    const char* codec;
    std::string start;  // what the output begins with
  } cases[] = {
      // An XML parser reads anything but UTF-8 wrongly unless told before the first byte.
      {"ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n" + html + " charset='ISO-8859-1'>\n"},
      {"UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\n" + html + " charset='UTF-16'>\n"},
      // UTF-8 in its spellings stays as it was: no declaration.
      {"utf-8", html + " charset='utf-8'>\n"},
      {"UTF-8", html + " charset='UTF-8'>\n"},
      {"utf8", html + " charset='utf8'>\n"},
      // A name nothing can carry declares nothing.
      {"", html + ">\n"},
      {"latin 1", html + ">\n"},
  };
  for (const Case& k : cases) {
    ByteBuffer out;
    HOCRConverter<ByteBuffer*> c(&out, k.codec, 1, std::nullopt);
    EXPECT_TRUE(out.bytes().starts_with(k.start)) << k.codec << ": " << out.bytes();
  }
}

TEST(HOCRConverterTest, BoxLineAndWord) {
  LTTextBoxHorizontal box;
  box.add(make_line({"A", "B"}));
  box.index = 0;
  std::vector<LTItem> items;
  items.emplace_back(TextBoxType(std::move(box)));
  // The block id is the box index itself; the line's last word is written before its newline.
  EXPECT_EQ(body(std::move(items)),
            "<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n"
            "<div class='ocr_block' id='0' title='bbox 0 782 20 792'>\n"
            "<span class='ocr_line' title='bbox 0 782 20 792'>" +
                word("AB", "bbox 0 782 20 792") +
                "\n</span>\n"
                "</div>\n"
                "</div>\n");
}

TEST(HOCRConverterTest, WordBreaksAndStyles) {
  LTTextLineHorizontal line = LTTextLineHorizontal::create(0.1);
  line.add_element(char_element(make_char("A", {0, 0, 10, 10}, "Times-BoldItalic")));
  line.add_element(char_element(make_char("B", {10, 0.0005, 20, 10}, "Times-BoldItalic")));
  line.add_element(char_element(make_char("C", {20, -0.002, 30, 10}, "Times-BoldItalic")));
  line.add_element(char_element(make_char("<", {30, -0.002, 40, 10}, "Times-BoldItalic")));
  line.add_element(char_element(make_char(" ", {40, 0, 45, 10})));
  line.add_element(char_element(make_char(" ", {45, 0, 50, 10})));
  line.set_bbox({0, 0, 50, 10});
  std::vector<LTItem> items;
  items.emplace_back(TextLineType(std::move(line)));
  items.emplace_back(LTAnno{"\x0c\t\x0b&"});
  const std::string style = "font-style: italic; font-weight: bold; ";
  EXPECT_EQ(body(std::move(items), true),
            "<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n"
            "<span class='ocr_line' title='bbox 0 782 50 792'>" +
                // A and B share the baseline within 0.001; C is 0.002 lower.
                word("AB", "bbox 0 782 20 792", "Times-BoldItalic", style) +
                word("C&lt;", "bbox 20 782 40 792", "Times-BoldItalic", style) +
                // A white-space character closes the word and is written raw; the next one
                // opens a word of its own, which the annotation writes with empty text.
                " " + "</span>\n" + word("", "bbox 45 782 50 792") +
                // stripcontrol removes the form feed and vertical tab, keeps the tab.
                "\t&amp;" + "</div>\n");
}

TEST(HOCRConverterTest, OpenWordIsWrittenOnClose) {
  std::vector<LTItem> items;
  items.emplace_back(TextLineType(make_line({"A", "B"}, false)));
  std::string got = body(std::move(items), false, true);
  EXPECT_TRUE(got.starts_with("<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n"
                              "<span class='ocr_line' title='bbox 0 782 20 792'></span>\n"
                              "</div>\n" +
                              word("AB", "bbox 0 782 20 792") +
                              "<!-- comment in the following line to debug -->\n"));
  EXPECT_TRUE(got.ends_with("></script--></body></html>\n"));
}

TEST(HOCRConverterTest, FontNamesAreEscapedAndBoxesAboveThePageGoNegative) {
  std::vector<LTItem> items;
  items.emplace_back(make_char("x", {0, 790, 10, 800}, "F<&\">"));
  items.emplace_back(LTAnno{"\n"});
  EXPECT_EQ(body(std::move(items)),
            "<div class='ocr_page' id='1' title='bbox 0 0 612 792'>\n" +
                word("x", "bbox 0 -8 10 2", "F&lt;&amp;&quot;&gt;", "",
                     "\"F\\3c \\26 \\22 \\3e \"") +
                "\n</div>\n");
}

}  // namespace
}  // namespace quarnel
