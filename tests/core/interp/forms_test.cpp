// Page set-up, resources, form XObjects and the state around them.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "image/image_decode.hpp"
#include "limits.hpp"

namespace quarnel {
namespace {

using namespace test;
using Log = std::vector<std::string>;

// Checks page set-up, resource lookup and form XObjects by running small pages built in memory and
// comparing the device's log lines exactly. Most tests go through PageRun, which drops the page's
// opening and closing lines and keeps the interpreter afterwards, so that fonts, XObjects and
// counters can be asked for once the page has ended. Log positions and counts are therefore part
// of what is tested: a further device call shifts them. The last tests cover a device that only
// looks for edges, and the numbering of fonts.
TEST(PageSetup, MatrixPerRotationAndUserUnit) {
  struct Case {
    std::optional<Rect> box;
    std::int64_t rotate;
    double unit;
    std::string expected;
  };
  // Only 90, 180 and 270 turn the page; 45, -90 and 360 count as no turn, and a page without a box
  // gets 612 by 792. In the last row x' = 220 - y and y' = x - 10, so the corner (10, 220) lands
  // on (0, 0). The user unit scales the first four numbers and leaves the offset as it is.
  const std::vector<Case> cases = {
      {std::nullopt, 0, 1.0, "begin_page 1 [0 0 612 792] [1 0 0 1 0 0]"},
      {Rect{0, 0, 612, 792}, 90, 1.0, "begin_page 1 [0 0 612 792] [0 -1 1 0 0 612]"},
      {Rect{0, 0, 612, 792}, 180, 1.0, "begin_page 1 [0 0 612 792] [-1 0 0 -1 612 792]"},
      {Rect{0, 0, 612, 792}, 270, 1.0, "begin_page 1 [0 0 612 792] [0 1 -1 0 792 0]"},
      {Rect{0, 0, 612, 792}, 45, 1.0, "begin_page 1 [0 0 612 792] [1 0 0 1 0 0]"},
      {Rect{0, 0, 612, 792}, -90, 1.0, "begin_page 1 [0 0 612 792] [1 0 0 1 0 0]"},
      {Rect{0, 0, 612, 792}, 360, 1.0, "begin_page 1 [0 0 612 792] [1 0 0 1 0 0]"},
      {Rect{10, 20, 110, 220}, 0, 1.0, "begin_page 1 [10 20 110 220] [1 0 0 1 -10 -20]"},
      {Rect{10, 20, 110, 220}, 0, 2.0, "begin_page 1 [10 20 110 220] [2 0 0 2 -10 -20]"},
      {Rect{0, 0, 612, 792}, 90, 2.0, "begin_page 1 [0 0 612 792] [0 -2 2 0 0 612]"},
      {Rect{10, 20, 110, 220}, 270, 1.0, "begin_page 1 [10 20 110 220] [0 1 -1 0 220 -10]"},
  };
  for (const auto& c : cases) {
    RecordingDevice dev;
    auto mgr = PDFResourceManager::with_caching(false);
    // The interpreter is driven directly here because PageRun::page cuts off the very lines this
    // test compares.
    PDFPageInterpreter<RecordingDevice> interp(mgr, dev);
    ContentPage page;
    page.pageid = 1;
    page.mediabox = c.box;
    page.rotate = c.rotate;
    page.user_unit = c.unit;
    interp.process_page(page, nullptr);
    // A page without contents: begin_page, set_ctm with the page matrix, end_page.
    ASSERT_EQ(dev.log.size(), 3u);
    EXPECT_EQ(dev.log[0], c.expected) << c.rotate << " " << c.unit;
    // The last '[' opens the matrix, as the box is printed before it, so both calls must carry the
    // same matrix.
    EXPECT_EQ(dev.log[1], "set_ctm " + dev.log[0].substr(dev.log[0].rfind('[')));
    EXPECT_EQ(dev.log[2], "end_page 1");
  }
}

TEST(PageSetup, ContentsComeFromTheDocumentWhenThePageHasNone) {
  struct Doc : MemoryDocument {
    std::vector<PdfBytes> page_contents(std::uint32_t) const override {
      return {PdfBytes::copy_of(std::string_view("0 0 m")), PdfBytes::copy_of(std::string_view(" S"))};
    }
  } doc;
  // With no contents on the page, the interpreter asks the document. The point set in the first
  // piece is still there for the S in the second, so the pieces read as one content.
  PageRun run;
  EXPECT_EQ(run.page({}, {}, &doc), (Log{"paint_path S-- lw=0 m 0 0"}));
}

TEST(PageSetup, UnbalancedSavesAreDroppedAtTheNextReset) {
  PageRun run;
  // Three saves without a restore stay on the stack after the page ends; it is init_state that
  // empties it.
  run.page({"q q q"});
  EXPECT_EQ(run.interp->gstack.size(), 3u);
  run.interp->init_state(Matrix{});
  EXPECT_TRUE(run.interp->gstack.empty());
}

TEST(Resources, NamesFindFontsAndXObjectsOfTheDictionary) {
  MemoryDocument doc;
  doc.add(10, dict_obj({{"Subtype", name("TrueType")}}));
  doc.add(11, integer(3));
  doc.add(12, stream({{"Subtype", name("Image")}, {"Width", integer(1)}, {"Height", integer(1)}}, "img"));
  doc.add(13, dict_obj({{"F9", ref(10)}}));
  // Each entry is a different way to fail or succeed: Bad leads to an integer, Missing to no
  // object, and D is an empty dictionary, which is enough for the test factory to make a font.
  PDFDict res = dict({
      {"Font", dict_obj({{"F1", ref(10)}, {"F2", ref(10)}, {"Bad", ref(11)}, {"Missing", ref(99)},
                         {"D", dict_obj({})}})},
      {"XObject", dict_obj({{"Im", ref(12)}, {"Num", integer(4)}, {"Dict", dict_obj({})},
                            {"Direct", stream({{"Subtype", name("Form")}}, "")}})},
  });
  auto found_fonts = [](InterpreterCore& in) {
    std::vector<std::string> out;
    for (const char* n : {"F1", "F2", "Bad", "Missing", "D", "Absent"})
      if (in.find_font(n)) out.emplace_back(n);
    return out;
  };
  auto found_xobjects = [](InterpreterCore& in) {
    std::vector<std::string> out;
    for (const char* n : {"Im", "Num", "Dict", "Direct", "Absent"})
      if (in.find_xobject(n)) out.emplace_back(n);
    return out;
  };
  PageRun run;
  run.page({""}, res, &doc);
  // Nothing is taken before content names it.
  EXPECT_EQ(run.interp->fonts_taken(), 0u);
  EXPECT_EQ(run.interp->xobjects_taken(), 0u);
  // Bad and Missing are in the dictionary but give no font, so they are left out just as Absent
  // is.
  EXPECT_EQ(found_fonts(*run.interp), (std::vector<std::string>{"F1", "F2", "D"}));
  // Two names for one font dictionary make two fonts.
  EXPECT_NE(run.interp->find_font("F1"), run.interp->find_font("F2"));
  EXPECT_EQ(found_xobjects(*run.interp), (std::vector<std::string>{"Im", "Direct"}));
  // The object number is kept only for an entry given by reference; a direct stream has none.
  EXPECT_EQ(run.interp->find_xobject("Im")->ref_objid, std::optional<std::uint32_t>(12));
  EXPECT_EQ(run.interp->find_xobject("Direct")->ref_objid, std::nullopt);
  // Each name was taken once, however often it was looked up; an absent name takes nothing.
  EXPECT_EQ(run.interp->fonts_taken(), 5u);
  EXPECT_EQ(run.interp->xobjects_taken(), 4u);

  // Without a document, references are not followed.
  PageRun bare;
  bare.page({""}, res, nullptr);
  EXPECT_EQ(found_fonts(*bare.interp), (std::vector<std::string>{"D"}));
  EXPECT_EQ(found_xobjects(*bare.interp), (std::vector<std::string>{"Direct"}));

  // A "Font" dictionary given by reference; other resources find nothing of it.
  PageRun byref;
  byref.page({""}, dict({{"Font", ref(13)}}), &doc);
  EXPECT_NE(byref.interp->find_font("F9"), nullptr);
  // Setting other resources must also put F9 out of reach, although it was found and built a
  // moment ago.
  byref.interp->init_resources(PDFDict{}, &doc);
  EXPECT_EQ(byref.interp->find_font("F9"), nullptr);
}

TEST(Resources, NamesFindTheirEntriesByBytes) {
  // The object parser spells a byte above 0x7F as its character; a dictionary made otherwise
  // may spell it as the raw byte. Either spelling answers the bytes the content writes; where
  // a dictionary has both, the parser's spelling is found.
  PDFDict res = dict({
      {"Font", dict_obj({{"F\xC3\xA9", dict_obj({})}, {"G\xE9", dict_obj({})}, {"F", dict_obj({})},
                         {"H\xC3\xA9", dict_obj({})}, {"H\xE9", dict_obj({})}})},
      {"XObject", dict_obj({{"X\xC3\xA9", stream({{"Subtype", name("Form")}}, "")},
                            {"X\xE9", integer(1)}})},
  });
  PageRun run;
  run.page({""}, res, nullptr);
  // The byte E9 is looked up as U+00E9, which is C3 A9 in UTF-8, and so meets the parser's
  // spelling; G has only the raw byte and is found by that.
  EXPECT_EQ(FakeFonts::name_of(run.interp->find_font("F\xE9")), "F\xC3\xA9");
  EXPECT_EQ(FakeFonts::name_of(run.interp->find_font("G\xE9")), "G\xE9");
  EXPECT_EQ(FakeFonts::name_of(run.interp->find_font("H\xE9")), "H\xC3\xA9");
  // Content that writes the two bytes C3 A9 means two characters, U+00C3 and U+00A9, so it must
  // not match an entry spelled for the single byte E9.
  EXPECT_EQ(run.interp->find_font("F\xC3\xA9"), nullptr);
  // The raw spelling holds an integer, which is no XObject, so a result here shows that the
  // parser's spelling was chosen.
  EXPECT_NE(run.interp->find_xobject("X\xE9"), nullptr);
  EXPECT_EQ(run.interp->find_xobject("X\xC3\xA9"), nullptr);
}

TEST(Resources, FontsByReferenceAreBuiltOncePerPage) {
  MemoryDocument doc;
  doc.add(10, dict_obj({{"Subtype", name("Type1")}}));
  doc.add(11, dict_obj({{"Subtype", name("Type1")}}));
  // The same entries serve the page and the form, so any difference in how often a font is built
  // comes from where it is named and not from its content.
  PDFObject fonts = dict_obj({{"F1", ref(10)}, {"F2", ref(10)}, {"D", dict_obj({})}, {"Unused", ref(11)}});
  doc.add(20, form("/F1 5 Tf (x) Tj /D 5 Tf", {{"Resources", dict_obj({{"Font", fonts}})}}));
  PageRun run;
  auto log = run.page({"/F1 1 Tf /F2 1 Tf /D 1 Tf /Fm Do /Fm Do /Fm Do"},
                      dict({{"Font", fonts}, {"XObject", dict_obj({{"Fm", ref(20)}})}}), &doc);
  // One string for each of the three runs of the form: fonts kept from the first run must not cost
  // the later ones their text.
  EXPECT_EQ(count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("render_string F1 5", 0) == 0; }), 3);
  // F1 and F2 once each (the resource name matters), the direct D once per resource
  // dictionary: the page's and the form's, however often the form runs. The font the content
  // never selects is never built.
  EXPECT_EQ(run.fonts.made.size(), 2u + 2u);
  // Kept by their place: F1 and F2, and the form's D, written in the form object (the page's
  // resources are made in memory and have no place).
  EXPECT_EQ(run.interp->cached_fonts(), 3u);
  // The page takes F1, F2 and D; the form's dictionary, found again on every run, F1 and D.
  EXPECT_EQ(run.interp->fonts_taken(), 3u + 2u);
}

TEST(Resources, XObjectsAreTheDocumentsObjectsAndExportFindsTheirJbig2Globals) {
  MemoryDocument doc;
  doc.add(6, stream({}, "globals"));
  doc.add(7, PDFObject::make_array({PDFObject::null(), ref(8)}));
  doc.add(8, dict_obj({{"JBIG2Globals", ref(6)}}));
  // The parameters lie behind two references: 7 is an array whose second item points to 8, and 8
  // names the globals in 6. The null in first place belongs to the first filter.
  doc.add(9, stream({{"Subtype", name("Image")},
                     {"Filter", PDFObject::make_array({name("FlateDecode"), name("jbig2decode")})},
                     {"DecodeParms", ref(7)},
                     {"Width", ref(11)}},
                    "x"));
  doc.add(10, stream({{"Filter", name("FlateDecode")}, {"DecodeParms", ref(7)}}, "x"));
  doc.add(11, integer(4));
  // Parameters that reach themselves end.
  doc.add(30, PDFObject::make_array({ref(30)}));
  doc.add(31, stream({{"Filter", name("JBIG2Decode")}, {"DecodeParms", ref(30)}}, "y"));
  PDFDict res = dict({{"XObject", dict_obj({{"J", ref(9)}, {"F", ref(10)}, {"L", ref(31)}})}});
  PageRun run;
  run.page({""}, res, &doc);
  // Each stream is the document's own object, whatever its entries name by reference: nothing
  // is copied for the names that draw it.
  EXPECT_EQ(run.interp->find_xobject("J")->stream.get(), doc.objects[9]->if_stream());
  EXPECT_EQ(run.interp->find_xobject("F")->stream.get(), doc.objects[10]->if_stream());
  ASSERT_NE(run.interp->find_xobject("L"), nullptr);
  // Export reads the parameters through the resolver: the second filter's globals stream.
  const ObjectResolver resolve = [&doc](const PDFObjRef& r) { return doc.resolve(r); };
  FilterList f = get_filters(*run.interp->find_xobject("J")->stream, resolve);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_FALSE(f[0].second);
  ASSERT_TRUE(f[1].second);
  // The result of follow_refs is a bare pointer, so the holder is declared out here, where it
  // lives as long as the pointer is used.
  std::vector<std::shared_ptr<const PDFObject>> hold;
  const PDFObject* g =
      follow_refs(f[1].second->get("JBIG2Globals"), resolve, hold, limits::kMaxResolveDepth);
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->if_stream(), nullptr);
  // The array that contains itself must not keep the filter lookup going; the one filter is still
  // reported.
  EXPECT_EQ(get_filters(*run.interp->find_xobject("L")->stream, resolve).size(), 1u);
}

TEST(Forms, FigureMatrixAndStateAroundTheForm) {
  PDFDict res = dict({{"XObject",
                       dict_obj({{"Fm0", form("0 0 m 5 5 l S", {{"BBox", nums({0, 0, 100, 50})},
                                                                {"Matrix", nums({2, 0, 0, 2, 10, 10})}})}})}});
  PageRun run;
  Log log = run.page({"1 0 0 1 100 100 cm 0.5 g 3 w 0 0 m /Fm0 Do 1 1 l S"}, res);
  // The form's matrix is applied before the page's, so its offset becomes 10 + 100 = 110. The form
  // paints with width 0 and not the page's 3, and the page's open path comes through untouched:
  // its last path starts at the 0 0 set before the form and has none of the form's points.
  EXPECT_EQ(log, (Log{"set_ctm [1 0 0 1 100 100]", "begin_figure Fm0 [0 0 100 50] [2 0 0 2 10 10]",
                      "set_ctm [2 0 0 2 110 110]", "paint_path S-- lw=0 m 0 0 l 5 5", "end_figure Fm0",
                      "set_ctm [1 0 0 1 100 100]", "paint_path S-- lw=3 m 0 0 l 1 1"}));
  // The grey set before the form is back for the path painted after it.
  EXPECT_EQ(run.device.last_gs.ncolor, Color::gray(0.5));
}

TEST(Forms, MatrixAndBoxRules) {
  struct Case {
    std::vector<PDFDict::Entry> attrs;
    Log expected;
  };
  // A bad Matrix falls back to the identity while a bad BBox stops the form altogether. Seven
  // numbers are accepted and the seventh is ignored; five are too few. No document is passed, so
  // ref(3) cannot be followed and counts as bad in both places.
  const std::vector<Case> cases = {
      {{{"Matrix", nums({2, 0, 0, 2, 0})}}, {"begin_figure X [0 0 100 100] [1 0 0 1 0 0]"}},
      {{{"Matrix", nums({2, 0, 0, 2, 1, 1, 9})}}, {"begin_figure X [0 0 100 100] [2 0 0 2 1 1]"}},
      {{{"Matrix", PDFObject::make_array({integer(2), integer(0), name("x"), integer(2), integer(0), integer(0)})}},
       {"begin_figure X [0 0 100 100] [1 0 0 1 0 0]"}},
      {{{"Matrix", ref(3)}}, {"begin_figure X [0 0 100 100] [1 0 0 1 0 0]"}},
      {{{"BBox", nums({0, 0, 100})}}, {}},
      {{{"BBox", PDFObject::make_array({integer(0), integer(0), name("w"), integer(1)})}}, {}},
      {{{"BBox", ref(3)}}, {}},
  };
  for (const auto& c : cases) {
    PageRun run;
    PDFDict res = dict({{"XObject", dict_obj({{"X", form("", c.attrs)}})}});
    Log log = run.page({"/X Do"}, res);
    // An empty expectation means that not even begin_figure is logged.
    if (c.expected.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log[0], c.expected[0]);
    }
  }
}

TEST(Forms, ImagesAndMissingNames) {
  PDFDict res = dict({{"XObject",
                       dict_obj({{"Im", stream({{"Subtype", name("Image")}, {"Width", integer(1)}, {"Height", integer(1)}}, "d")},
                                 {"NoH", stream({{"Subtype", name("Image")}, {"Width", integer(1)}}, "d")},
                                 {"PS", stream({{"Subtype", name("PS")}}, "d")}})}});
  PageRun run;
  // Im comes last on purpose: the unknown name, the image without a Height, the PS subtype and the
  // number operand each draw nothing, and none of them stops the content after it. An image gets a
  // figure of its own with the unit square as its box.
  EXPECT_EQ(run.page({"/Nope Do /NoH Do /PS Do 5 Do /Im Do"}, res),
            (Log{"begin_figure Im [0 0 1 1] [1 0 0 1 0 0]",
                 "render_image Im <</Height 1 /Subtype /Image /Width 1>> data=d", "end_figure Im"}));
}

TEST(Forms, ResourcesOfTheirOwnOrInherited) {
  PDFDict inner_res = dict({{"Font", dict_obj({{"G1", dict_obj({})}})}});
  PDFDict res = dict({
      {"Font", dict_obj({{"F1", dict_obj({})}})},
      {"XObject", dict_obj({{"Own", form("/G1 1 Tf /F1 2 Tf (a) Tj", {{"Resources", PDFObject::make_dict(inner_res)}})},
                            {"Inh", form("/F1 3 Tf (b) Tj")}})},
  });
  PageRun run;
  Log log = run.page({"/F1 9 Tf /Own Do /Inh Do (c) Tj"}, res);
  // Each form logs five lines: begin_figure, set_ctm, its string, end_figure and the set_ctm that
  // restores the page. Two forms and the page's string make 11, with strings at 2, 7 and 10.
  ASSERT_EQ(log.size(), 11u);
  // F1 is not in this form's own dictionary, yet the string is logged with the name and size of
  // the last Tf.
  EXPECT_EQ(log[2], "render_string F1 2 [(a)] tm=[1 0 0 1 0 0] ncs=DeviceGray");
  EXPECT_EQ(log[7], "render_string F1 3 [(b)] tm=[1 0 0 1 0 0] ncs=DeviceGray");
  // Size 9 is the page's own, so the sizes 2 and 3 chosen inside the forms did not leak out.
  EXPECT_EQ(log[10], "render_string F1 9 [(c)] tm=[1 0 0 1 0 0] ncs=DeviceGray");
  EXPECT_EQ(FakeFonts::name_of(run.device.last_ts.font), "F1");
}

TEST(Forms, InlineImagesNumberedThroughForms) {
  PDFDict res = dict({{"XObject", dict_obj({{"Fm", form("BI ID b\nEI")}, {"Im", stream({{"Subtype", name("Image")}, {"Width", integer(1)}, {"Height", integer(1)}}, "")}})}});
  PageRun run;
  // One counter serves the page and its forms in drawing order: a is inline0, b inside the form is
  // inline1 and c is inline2. Im is drawn under its resource name and uses up no number.
  Log log = run.page({"BI ID a\nEI /Im Do /Fm Do BI ID c\nEI"}, res);
  std::vector<std::string> names;
  // The name starts at position 13, the length of "render_image " with its space, and runs to the
  // next space.
  for (const auto& l : log)
    if (l.rfind("render_image", 0) == 0) names.push_back(l.substr(13, l.find(' ', 13) - 13));
  EXPECT_EQ(names, (std::vector<std::string>{"inline0", "Im", "inline1", "inline2"}));
}

TEST(Forms, RecursionGuardedByIdentity) {
  // Inner resources reuse the name Fm0 for a different form: it runs (producers reuse names).
  MemoryDocument doc;
  doc.add(1, form("1 1 m S"));
  // Form 2 is drawn as Fm0 and its own resources give that name to object 1. A guard that compared
  // names would take this for recursion and lose the inner figure.
  doc.add(2, form("0 0 m /Fm0 Do S", {{"Resources", dict_obj({{"XObject", dict_obj({{"Fm0", ref(1)}})}})}}));
  PageRun run;
  Log log = run.page({"/Fm0 Do"}, dict({{"XObject", dict_obj({{"Fm0", ref(2)}})}}), &doc);
  int figures = 0;
  for (const auto& l : log) figures += l.rfind("begin_figure", 0) == 0;
  EXPECT_EQ(figures, 2);

  // A form that draws itself runs once, with the trace.
  MemoryDocument self;
  self.add(4, form("0 0 m S /Me Do", {{"Resources", dict_obj({{"XObject", dict_obj({{"Me", ref(4)}})}})}}));
  PageRun traced(true);
  // The capture is opened just before the run and closed just after it, so it holds only what the
  // interpreter writes to stderr.
  testing::internal::CaptureStderr();
  log = traced.page({"/Me Do"}, dict({{"XObject", dict_obj({{"Me", ref(4)}})}}), &self);
  std::string err = testing::internal::GetCapturedStderr();
  // The length 14 is the size of the content "0 0 m S /Me Do". The second Do is traced as a
  // request and then skipped, so no second figure is opened.
  EXPECT_EQ(err,
            "Do XObject: Me\nDo Form XObject: Me\nDo Form XObject: Me data len 14\n"
            "Do XObject: Me\nSkip recursive Form XObject: Me\n");
  figures = 0;
  for (const auto& l : log) figures += l.rfind("begin_figure", 0) == 0;
  EXPECT_EQ(figures, 1);
}

TEST(Forms, TraceOnlyWhenAskedAndDecodeFailures) {
  MemoryDocument doc;
  // The Broken entry makes MemoryDocument refuse to decode the stream. The form is found by name,
  // but the failure comes before begin_figure, so the log stays empty.
  doc.add(1, form("", {{"Broken", PDFObject::make_bool(true)}}));
  PageRun quiet;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(quiet.page({"/B Do"}, dict({{"XObject", dict_obj({{"B", ref(1)}})}}), &doc).empty());
  // The same failure without the debug option must leave stderr untouched.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  PageRun traced(true);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(traced.page({"/B Do"}, dict({{"XObject", dict_obj({{"B", ref(1)}})}}), &doc).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Do XObject: B\nDo Form XObject: B\nDo Form XObject: B decode failed\n");
}

TEST(Forms, ContentNameFindsResourceByBytes) {
  // The object parser writes name bytes 0x80..0xFF as U+0080..U+00FF; the content lexer reads
  // the same bytes. Equal bytes find the resource.
  PDFDict res = dict({{"XObject", dict_obj({{"F\xC3\xA9", form("0 0 m S")}})}});
  PageRun run;
  // In a PDF name #e9 stands for the byte E9, which has to meet the entry spelled C3 A9.
  Log log = run.page({"/F#e9 Do"}, res);
  ASSERT_FALSE(log.empty());
  // Only the call is compared, 13 characters with the space, so the test does not depend on how
  // the name is printed.
  EXPECT_EQ(log[0].substr(0, 13), "begin_figure ");
}

TEST(EdgeProbe, LinesAndCurvesCount) {
  struct Case {
    std::string content;
    bool edges;
  };
  // An edge needs a painted line, curve or rectangle: a lone move has none, and the curve ended by
  // n is not painted. The y curve counts even though no m came before it.
  for (const auto& c : std::vector<Case>{{"0 0 m S", false}, {"0 0 m 1 1 l S", true}, {"0 0 5 5 re f", true},
                                         {"0 0 m 1 1 2 2 3 3 c n", false}, {"1 1 2 2 y S", true},
                                         {"(x) Tj BI ID a\nEI", false}}) {
    // A new probe for each case, so that edges found in one cannot show up in the next.
    PDFEdgeProbe probe;
    auto mgr = PDFResourceManager::with_caching(false);
    PDFPageInterpreter<PDFEdgeProbe> interp(mgr, probe);
    ContentPage page;
    page.contents.push_back(PdfBytes::copy_of(std::string_view(c.content)));
    interp.process_page(page, nullptr);
    EXPECT_EQ(probe.has_edges, c.edges) << c.content;
    // The page matrix reaches the probe even when the content has no edges.
    EXPECT_TRUE(probe.ctm.has_value());
  }
}

TEST(ResourceManager, FontIds) {
  auto m = PDFResourceManager::with_caching(true);
  // Without an object number each call gets a new id, 1 and then 2. Object 7 gets 3 and keeps it
  // while caching is on; with caching off even the same number gives two different ids.
  EXPECT_EQ(m.get_font(std::nullopt, {}), 1u);
  EXPECT_EQ(m.get_font(std::nullopt, {}), 2u);
  EXPECT_EQ(m.get_font(7, {}), 3u);
  EXPECT_EQ(m.get_font(7, {}), 3u);
  auto n = PDFResourceManager::with_caching(false);
  EXPECT_NE(n.get_font(7, {}), n.get_font(7, {}));
}

}  // namespace
}  // namespace quarnel
