// Pages, figures, marked content and placed images.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>

#include "device_fixtures.hpp"

namespace quarnel {
namespace {

using test::collect;
using test::dict_obj;
using test::integer;
using test::name;
using test::nums;
using test::stream;

// Runs content streams through the interpreter into layout devices and checks what is recorded for
// page boxes, figures, images and marked content. The table collector gives arena items, whose
// names are keys to resolve through the same PageArena, while the aggregator gives LT items that
// hold their own strings and figures. Other tests drive the analyzer by hand, to reach states that
// content makes awkward, or hand bare streams to the image attribute readers. The small image
// built here is the XObject that several tests place on their pages.
PDFObject image_xobject(std::vector<PDFDict::Entry> extra = {}) {
  std::vector<PDFDict::Entry> attrs{{"Subtype", name("Image")},
                                    {"Width", integer(4)},
                                    {"Height", integer(2)},
                                    {"BitsPerComponent", integer(8)},
                                    {"ColorSpace", name("DeviceGray")}};
  for (auto& e : extra) attrs.push_back(std::move(e));
  // Four by two samples of one 8-bit gray component need exactly 8 bytes. The count constructor is
  // used because a literal of NULs would end at the first one.
  return stream(std::move(attrs), std::string(8, '\0'));
}

TEST(PageDeviceTest, PageBoxFollowsRotationAndOrdersAReversedMediaBox) {
  PageArena arena;
  // A quarter turn swaps the sides, so 612 by 792 becomes 792 by 612, with the origin still at 0
  // 0.
  EXPECT_EQ(collect(arena, {"", test::default_resources(), {0, 0, 612, 792}, 90}).bbox,
            (Rect{0, 0, 792, 612}));
  // The corners come with the upper right one first; the device has to order them, or width and
  // height would be negative.
  EXPECT_EQ(collect(arena, {"", test::default_resources(), {612, 792, 0, 0}, 0}).bbox,
            (Rect{0, 0, 612, 792}));
}

TEST(PageDeviceTest, ImageFigureUnderCm) {
  PageArena arena;
  ArenaPage page = collect(arena, {"q 100 0 0 50 10 20 cm /Im0 Do Q",
                                   test::default_resources({{"Im0", image_xobject()}})});
  // An assertion that stops the test is needed here, since indexing an empty list below would be
  // undefined.
  ASSERT_EQ(page.items.size(), 1u);
  const ArenaFigure& fig = std::get<ArenaFigure>(page.items[0].v);
  EXPECT_EQ(arena.resolve(fig.name), "Im0");
  // The figure keeps the unit square in its own space and holds the placement apart in its matrix.
  // Only the image inside carries page coordinates.
  EXPECT_EQ(fig.bbox, (Rect{0, 0, 1, 1}));
  EXPECT_EQ(fig.matrix, (Matrix{100, 0, 0, 50, 10, 20}));
  ASSERT_EQ(fig.items.size(), 1u);
  const ArenaImage& im = std::get<ArenaImage>(fig.items[0].v);
  // The matrix takes corner (0, 0) to (10, 20) and corner (1, 1) to (100 + 10, 50 + 20) = (110,
  // 70).
  EXPECT_EQ(im.bbox, (Rect{10, 20, 110, 70}));
  EXPECT_EQ(im.srcsize.first, 4);
  EXPECT_EQ(im.srcsize.second, 2);
  EXPECT_EQ(im.bits, 8);
  ASSERT_EQ(im.colorspace.size(), 1u);
  EXPECT_EQ(arena.resolve(im.colorspace[0]), "DeviceGray");

  PageArena a2;
  ArenaPage p2 = collect(
      a2, {"200 0 0 100 50 60 cm /Im0 Do", test::default_resources({{"Im0", image_xobject()}})});
  const ArenaFigure& f2 = std::get<ArenaFigure>(p2.items.at(0).v);
  // The same placement without q and Q: the far corner is (200 + 50, 100 + 60) = (250, 160).
  EXPECT_EQ(std::get<ArenaImage>(f2.items.at(0).v).bbox, (Rect{50, 60, 250, 160}));
}

TEST(PageDeviceTest, InlineImageWithAbbreviatedKeys) {
  PageArena arena;
  // The data between ID and EI is 8 bytes, which matches 4 x 2 samples of 8 bits.
  ArenaPage page = collect(arena, {"q 8 0 0 4 0 0 cm BI /W 4 /H 2 /BPC 8 /CS /G ID 01234567 EI Q"});
  ASSERT_EQ(page.items.size(), 1u);
  const ArenaFigure& fig = std::get<ArenaFigure>(page.items[0].v);
  const ArenaImage& im = std::get<ArenaImage>(fig.items.at(0).v);
  // An inline image has no resource name, so the device is expected to supply one.
  EXPECT_EQ(arena.resolve(im.name), "inline0");
  EXPECT_EQ(im.srcsize.first, 4);
  EXPECT_EQ(im.srcsize.second, 2);
  EXPECT_EQ(im.bits, 8);
  ASSERT_EQ(im.colorspace.size(), 1u);
  // The abbreviated keys are understood, but the value stays as written: G is not expanded to
  // DeviceGray.
  EXPECT_EQ(arena.resolve(im.colorspace[0]), "G");
  EXPECT_EQ(im.bbox, (Rect{0, 0, 8, 4}));
}

TEST(PageDeviceTest, ImageAttributeReaders) {
  using test::image_stream;
  using test::real;
  // A colour space array mixes kinds: two names, a number and a string. Just the names should come
  // back from the reader.
  PDFArray indexed;
  indexed.push_back(name("Indexed"));
  indexed.push_back(name("DeviceRGB"));
  indexed.push_back(integer(255));
  indexed.push_back(PDFObject::make_string("\x01\x02\x03"));
  // The full key wins even with a value of the wrong kind.
  auto s = image_stream({{"Width", real(10.5)},
                         {"W", integer(10)},
                         {"H", integer(0x100000003)},
                         {"ColorSpace", PDFObject::make_array(indexed)},
                         {"ImageMask", integer(1)}});
  EXPECT_EQ(get_image_srcsize(s).first, std::nullopt);
  EXPECT_EQ(get_image_srcsize(s).second, 3);  // low 32 bits
  EXPECT_EQ(get_image_colorspace(s), (std::vector<std::string>{"Indexed", "DeviceRGB"}));
  // An integer 1 does not count as true; the mask flag has to be a boolean.
  EXPECT_FALSE(get_image_mask(s));
  // With neither BitsPerComponent nor BPC present the reader falls back to 1.
  EXPECT_EQ(get_image_bits(s), 1);
  auto r = image_stream({{"CS", PDFObject::make_ref({5, 0})},
                         {"IM", PDFObject::make_bool(true)},
                         {"BPC", integer(2)}});
  // The colour space is a reference and no resolver is given, so the result is an empty list, not
  // an error.
  EXPECT_TRUE(get_image_colorspace(r).empty());
  EXPECT_TRUE(get_image_mask(r));
  EXPECT_EQ(get_image_bits(r), 2);
}

TEST(PageDeviceTest, ImageAttributeReadersFollowReferencesWhereTheValuesStand) {
  using test::image_stream;
  // 1: a number; 2: a colour space whose base is 3, a name; 4: a stream.
  std::map<std::uint32_t, std::shared_ptr<const PDFObject>> objs;
  auto put = [&objs](std::uint32_t id, PDFObject v) {
    objs[id] = std::make_shared<const PDFObject>(std::move(v));
  };
  put(1, integer(7));
  PDFArray indexed;
  indexed.push_back(name("Indexed"));
  indexed.push_back(PDFObject::make_ref({3, 0}));
  indexed.push_back(PDFObject::make_ref({4, 0}));  // an item that is no name is left out
  put(2, PDFObject::make_array(std::move(indexed)));
  put(3, name("DeviceRGB"));
  put(4, PDFObject::make_stream(PDFStream(PDFDict(), std::vector<std::uint8_t>{})));
  // Looks objects up by number alone and answers null for an unknown one, which is how object 9
  // below comes to be missing.
  const ObjectResolver resolve = [&objs](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
    auto it = objs.find(r.objid);
    return it != objs.end() ? it->second : nullptr;
  };
  auto s = image_stream({{"Width", PDFObject::make_ref({1, 0})},
                         {"H", PDFObject::make_ref({1, 0})},
                         {"BitsPerComponent", PDFObject::make_ref({1, 0})},
                         {"ColorSpace", PDFObject::make_ref({2, 0})},
                         {"ImageMask", PDFObject::make_ref({9, 0})}});  // a missing object
  // Both the full key Width and the short key H lead through object 1 to the value 7.
  EXPECT_EQ(get_image_srcsize(s, resolve), std::make_pair(std::optional(7), std::optional(7)));
  EXPECT_EQ(get_image_bits(s, resolve), 7);
  // Two levels are followed here: the entry refers to array 2, and the second item of that array
  // refers to name 3.
  EXPECT_EQ(get_image_colorspace(s, resolve), (std::vector<std::string>{"Indexed", "DeviceRGB"}));
  EXPECT_FALSE(get_image_mask(s, resolve));
  // Without a resolver a reference reads as a value of the wrong kind.
  EXPECT_EQ(get_image_srcsize(s).first, std::nullopt);
  // An unresolved depth reads as the default of 1, whereas an unresolved width reads as no value.
  EXPECT_EQ(get_image_bits(s), 1);
  EXPECT_TRUE(get_image_colorspace(s).empty());
}

// Stands in for an image writer: it notes the name, size, depth and first colour space of each
// call, and can be told to fail. A missing width or height is noted as -1.
struct RecordingExporter final : ImageExporter {
  std::vector<std::string> calls;
  bool fail = false;
  Result<std::string> export_image(
      std::string_view name, const PDFStream&,
      std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize,
      std::int32_t bits, const std::vector<std::string>& cs, const PDFDict*,
      const ImagePlaces&) override {
    calls.push_back(std::string(name) + " " + std::to_string(srcsize.first.value_or(-1)) + "x" +
                    std::to_string(srcsize.second.value_or(-1)) + " " + std::to_string(bits) + " " +
                    (cs.empty() ? "" : cs[0]));
    // The call is noted before this return, so a failed export still appears in the list.
    if (fail) return std::unexpected(PdfError::io(std::make_error_code(std::errc::io_error)));
    return std::string(name) + ".bin";
  }
};

TEST(PageDeviceTest, ImagesGoToTheExporterAndAFailedExportKeepsTheImage) {
  auto exporter = std::make_shared<RecordingExporter>();
  exporter->fail = true;
  PageArena arena;
  // No layout parameters are given, so characters stay single items on the page and are not
  // gathered into text boxes.
  auto dev = PDFPageAggregator::new_with_imagewriter(std::nullopt, 1, exporter, arena);
  test::run_page(dev, {"q 10 0 0 10 0 0 cm /Im0 Do Q BT /F1 10 Tf (A) Tj ET",
                       test::default_resources({{"Im0", image_xobject()}})});
  EXPECT_EQ(exporter->calls, (std::vector<std::string>{"Im0 4x2 8 DeviceGray"}));
  auto page = dev.get_result();
  ASSERT_TRUE(page);
  // The figure and the later character are both present, so a failed export neither drops the
  // image nor stops the page.
  ASSERT_EQ((*page)->container.items.size(), 2u);
  const LTFigure& fig = *std::get<Owned<LTFigure>>((*page)->container.items[0]);
  EXPECT_TRUE(std::holds_alternative<LTImage>(fig.container.items.at(0)));
  EXPECT_TRUE(std::holds_alternative<LTChar>((*page)->container.items[1]));

  // Outside a figure nothing is recorded or exported.
  PDFLayoutAnalyzer an(std::nullopt, 1, arena, exporter);
  an.begin_page({0, 0, 10, 10}, {});
  // A page is open here but no figure is, and an image is recorded just inside a figure.
  an.render_image("Im9", test::image_stream({}));
  EXPECT_TRUE(an.end_page_arena()->items.empty());
  // The exporter is shared with the first device, so the count stays at the one call made there.
  EXPECT_EQ(exporter->calls.size(), 1u);
}

TEST(PageDeviceTest, FormsNestAsFiguresInDrawingOrder) {
  PDFObject inner =
      stream({{"Subtype", name("Form")}, {"BBox", nums({100, 100, 200, 200})}}, "0 0 m 1 1 l S");
  // The inner form is listed in the outer form's own resources, so Fm1 can be found just while Fm0
  // is being drawn.
  PDFObject outer =
      stream({{"Subtype", name("Form")},
              {"BBox", nums({0, 0, 612, 792})},
              {"Resources", dict_obj({{"XObject", dict_obj({{"Fm1", std::move(inner)}})}})}},
             "5 5 m 6 6 l S /Fm1 Do");
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 7, arena);
  test::run_page(dev, {"1 1 m 2 2 l S /Fm0 Do 3 3 m 4 4 l S",
                       test::default_resources({{"Fm0", std::move(outer)}})});
  const LTPage& page = **dev.get_result();
  EXPECT_EQ(page.pageid, 7);
  // The order line, figure, line shows that the figure takes its place where Do stood, between the
  // two strokes.
  ASSERT_EQ(page.container.items.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<LTLine>(page.container.items[0]));
  EXPECT_TRUE(std::holds_alternative<LTLine>(page.container.items[2]));
  const LTFigure& fm0 = *std::get<Owned<LTFigure>>(page.container.items[1]);
  EXPECT_EQ(fm0.name, "Fm0");
  // With its origin at 0 0 this box gives the same result whether its last two numbers are read as
  // a corner or as an extent; the inner form tells the two apart.
  EXPECT_EQ(fm0.container.component, LTComponent(0, 0, 612, 792));
  ASSERT_EQ(fm0.container.items.size(), 2u);
  const LTFigure& fm1 = *std::get<Owned<LTFigure>>(fm0.container.items[1]);
  // BBox [100 100 200 200] is read as origin and extent.
  EXPECT_EQ(fm1.container.component, LTComponent(100, 100, 300, 300));
  // Groups come from layout analysis, which is switched off here.
  EXPECT_FALSE(page.groups().has_value());
}

TEST(PageDeviceTest, MarkedContentIdsAndTags) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  // A is shown inside both P and Span, B after Span has closed, and C after one EMC too many. D, E
  // and F each open and close a mark of their own, so nothing carries over between them.
  test::run_page(dev, {"/P <</MCID 7>> BDC /Span BMC BT /F1 10 Tf (A) Tj ET EMC "
                       "BT /F1 10 Tf (B) Tj ET EMC EMC BT /F1 10 Tf (C) Tj ET "
                       "/P <</MCID 4294967301>> BDC BT /F1 10 Tf (D) Tj ET EMC "
                       "/P <</MCID 3.0>> BDC BT /F1 10 Tf (E) Tj ET EMC "
                       "/P <</mcid 3>> BDC BT /F1 10 Tf (F) Tj ET EMC"});
  // The reference points into the page that the device holds, so dev has to outlive it.
  const auto& items = (*dev.get_result())->container.items;
  ASSERT_EQ(items.size(), 6u);
  auto ch = [&](int i) -> const LTChar& { return std::get<LTChar>(items[i]); };
  EXPECT_EQ(ch(0).mcid, 7);
  // The tag comes from the innermost mark, while the id comes from the enclosing P, since Span has
  // none.
  EXPECT_EQ(ch(0).tag(), "Span");
  EXPECT_EQ(ch(1).mcid, 7);
  EXPECT_EQ(ch(1).tag(), "P");
  EXPECT_FALSE(ch(2).mcid);  // an extra EMC changed nothing
  EXPECT_FALSE(ch(2).tag());
  EXPECT_EQ(ch(3).mcid, 5);  // low 32 bits of 2^32 + 5
  EXPECT_FALSE(ch(4).mcid);  // a real is no id
  EXPECT_EQ(ch(4).tag(), "P");
  EXPECT_FALSE(ch(5).mcid);  // the key is case-sensitive

  // The table collector ignores marked content.
  PageArena a2;
  ArenaPage page = collect(a2, {"/P <</MCID 3>> BDC BT /F1 10 Tf (A) Tj ET EMC"});
  const ArenaChar& c = std::get<ArenaChar>(page.items.at(0).v);
  EXPECT_FALSE(c.mcid);
  // In arena items an absent tag is a reserved key, unlike the id, which is an empty optional.
  EXPECT_EQ(c.tag, kNoTextKey);
}

TEST(PageDeviceTest, ResultsAndPageNumbers) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 3, arena);
  EXPECT_FALSE(dev.get_result().has_value());  // no page yet
  test::run_page(dev, {"BT /F1 10 Tf (A) Tj ET"});
  EXPECT_EQ((*dev.get_result())->pageid, 3);
  test::run_page(dev, {""});
  // The number given at construction belongs to the first page and grows by one per page, even for
  // a page with no content.
  EXPECT_EQ((*dev.get_result())->pageid, 4);

  PDFTableCollector col(std::nullopt, 1, arena);
  test::run_page(col, {""});
  EXPECT_TRUE(col.take_result().has_value());
  // Taking the result moves it out, so a second take finds nothing until another page is run.
  EXPECT_FALSE(col.take_result().has_value());
}

TEST(PageDeviceTest, FigureLeftOpenAtEndOfPageKeepsItsItems) {
  PageArena arena;
  PDFLayoutAnalyzer an(std::nullopt, 1, arena);
  an.begin_page({0, 0, 100, 100}, {});
  // No matching end call follows, so closing the figure is left to the end of the page.
  an.begin_figure("Fm0", {0, 0, 10, 10}, {});
  an.paint_path(PDFGraphicState(), true, false, false,
                path_segments_to_path_ops(std::vector<PathSegment>{PathSegment::move_to(0, 0),
                                                                   PathSegment::line_to(1, 1)}));
  auto page = an.end_page_arena();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  // The line stays inside the figure; it is neither lost nor moved up to the page.
  EXPECT_EQ(std::get<ArenaFigure>(page->items[0].v).items.size(), 1u);
  // An entry left on the stack would leak this page's open container into the next one.
  EXPECT_TRUE(an.stack.empty());
}

}  // namespace
}  // namespace quarnel
