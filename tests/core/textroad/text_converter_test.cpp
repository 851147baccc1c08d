/*
 * Checks the bytes written for layout pages built by hand. A page goes through receive_layout,
 * which writes its text items in page order and closes it with a form feed, after an optional
 * header. The sink is either a ByteBuffer reached by pointer, so that it can be read afterwards,
 * or an object that the converter holds itself. Refused writes do not stop the converter and are
 * reported by write_failed.
 */
#include "converter/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel {
namespace {

LTChar make_char(std::string text) {
  LTChar c;
  c.text = std::move(text);
  return c;
}

// Text is split byte by byte, so only ASCII may be passed; a multi-byte character would be torn
// into several LTChar. The newline is an annotation inside the line, not something the line adds
// when written.
LTTextLineHorizontal make_line(std::string_view text, bool newline = true) {
  LTTextLineHorizontal line = LTTextLineHorizontal::create(0.1);
  for (char ch : text)
    line.elements.emplace_back(std::in_place_type<Owned<LTChar>>, make_char(std::string(1, ch)));
  if (newline) line.elements.emplace_back(std::in_place_type<LTAnno>, LTAnno{"\n"});
  return line;
}

LTPage page_with(std::vector<LTItem> items, std::int32_t pageid = 1) {
  LTPage page(pageid, Rect{0, 0, 612, 792}, 0);
  for (auto& i : items) page.add(std::move(i));
  return page;
}

// Takes the page by value because receive_layout consumes it. The page number 7 differs from the
// page ids used here, so a header that printed the wrong one would show.
std::string render(LTPage page, bool showpageno = false, std::string codec = "utf-8") {
  ByteBuffer out;
  TextConverter<ByteBuffer*> conv(&out, std::move(codec), 7, std::nullopt, showpageno);
  conv.receive_layout(std::move(page));
  EXPECT_FALSE(conv.write_failed());
  return out.take();
}

TEST(TextConverterTest, EmptyPageIsAFormFeed) {
  EXPECT_EQ(render(page_with({})), "\x0c");
  // The header carries the page's own id, not the converter's pageno (7).
  EXPECT_EQ(render(page_with({}, 3), true), "Page 3\n\x0c");
}

// Characters placed directly on the page get no separators; the blank in the result is the
// annotation.
TEST(TextConverterTest, UnanalysedCharactersRunTogether) {
  std::vector<LTItem> items;
  items.emplace_back(make_char("a"));
  items.emplace_back(make_char("é"));
  items.emplace_back(LTAnno{" "});
  items.emplace_back(make_char("中"));
  EXPECT_EQ(render(page_with(std::move(items))), "aé 中\x0c");
}

TEST(TextConverterTest, LinesAndBoxes) {
  std::vector<LTItem> items;
  // A line standing alone gets no newline of its own.
  items.emplace_back(TextLineType(make_line("ab", false)));
  LTTextBoxHorizontal box;
  box.add(make_line("one"));
  box.add(make_line("two"));
  items.emplace_back(TextBoxType(std::move(box)));
  // An empty box still ends with a newline.
  items.emplace_back(TextBoxType(LTTextBoxHorizontal{}));
  // After "ab" come the two lines with their own newlines, then one newline that closes the box,
  // then one more for the empty box.
  EXPECT_EQ(render(page_with(std::move(items))), "abone\ntwo\n\n\n\x0c");
}

TEST(TextConverterTest, GraphicsLeaveNoTraceFiguresKeepTheirPlace) {
  LTFigure fig("Fm0", Rect{0, 0, 10, 10}, Matrix{});
  fig.add(LTRect::create(1, Rect{0, 0, 5, 5}, true, false, false, std::nullopt, std::nullopt));
  fig.add(make_char("x"));
  fig.add(LTImage::create("Im0", Rect{0, 0, 1, 1}, {1, 1}, false, 8, {}));
  fig.add(make_char("y"));
  std::vector<LTItem> items;
  items.emplace_back(make_char("<"));
  items.emplace_back(LTLine::create(1, {0, 0}, {1, 1}, true, false, false, std::nullopt,
                                    std::nullopt));
  items.emplace_back(Owned<LTFigure>(std::move(fig)));
  items.emplace_back(LTCurve::create(1, {{0, 0}, {1, 1}, {2, 0}}, true, false, false,
                                     std::nullopt, std::nullopt));
  items.emplace_back(make_char(">"));
  // The figure's characters appear between the brackets, where the figure stands in the page,
  // while the line, curve, rectangle and image add no bytes.
  EXPECT_EQ(render(page_with(std::move(items))), "<xy>\x0c");
}

TEST(TextConverterTest, PagesFollowEachOtherAndCodecIsStoredOnly) {
  ByteBuffer out;
  TextConverter<ByteBuffer*> conv(&out, "latin-1", 1, LAParams{}, true);
  std::vector<LTItem> a;
  a.emplace_back(make_char("ä"));
  conv.receive_layout(page_with(std::move(a), 1));
  std::vector<LTItem> b;
  b.emplace_back(make_char("b"));
  conv.receive_layout(page_with(std::move(b), 2));
  // The "ä" is written as the two UTF-8 bytes c3 a4 although the codec says latin-1, where it
  // would be a single byte.
  EXPECT_EQ(out.bytes(), "Page 1\n\xc3\xa4\x0cPage 2\nb\x0c");
  EXPECT_EQ(conv.codec, "latin-1");
  EXPECT_EQ(conv.pageno, 1);
}

// Refuses every other write; the converter goes on and remembers the failure.
struct FlakySink {
  std::string data;
  int calls = 0;
  bool write_all(std::string_view bytes) {
    // Refused calls are counted too, so the first, third and fifth write succeed.
    if (calls++ % 2 == 1) return false;
    data.append(bytes);
    return true;
  }
  bool flush() { return true; }
};

TEST(TextConverterTest, FailedWritesAreRememberedNotFatal) {
  TextConverter<FlakySink> conv(FlakySink{}, "utf-8", 1, std::nullopt, false);
  std::vector<LTItem> items;
  for (const char* t : {"a", "b", "c"}) items.emplace_back(make_char(t));
  conv.receive_layout(page_with(std::move(items)));
  // The writes are "a", "b", "c" and the form feed; the second and fourth are refused. The sink
  // was moved into the converter, so its data has to be read through outfp.
  EXPECT_EQ(conv.outfp.data, "ac");
  EXPECT_TRUE(conv.write_failed());
}

}  // namespace
}  // namespace quarnel
