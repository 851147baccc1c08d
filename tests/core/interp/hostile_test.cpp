// Content built to make the interpreter work without end: every case must end, and soon.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>

#include "fixtures.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

using namespace test;

// Counts calls instead of logging them, so that large runs stay cheap.
struct CountingDevice : PDFDevice {
  std::size_t figures = 0, paths = 0, ctms = 0;
  void begin_figure(std::string_view, const Rect&, const Matrix&) { ++figures; }
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment>) { ++paths; }
  void set_ctm(const Matrix&) { ++ctms; }
};

struct CountingRun {
  CountingDevice device;
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  PDFPageInterpreter<CountingDevice> interp{mgr, device};
  void page(std::string content, PDFDict resources = {}, const ContentDocument* doc = nullptr) {
    ContentPage p;
    p.resources = std::move(resources);
    p.contents.push_back(PdfBytes::from_string(std::move(content)));
    interp.process_page(p, doc);
  }
};

TEST(Hostile, FiftyMegabytesOfSaves) {
  std::string content;
  content.reserve(50u << 20);
  while (content.size() < (50u << 20)) content += "q ";
  content += "0 0 m 1 1 l S";
  CountingRun run;
  run.page(std::move(content));
  EXPECT_EQ(run.interp.gstack.size(), limits::kMaxSavedStates);
  EXPECT_EQ(run.interp.ignored_saves(), (25u << 20) - limits::kMaxSavedStates);
  EXPECT_EQ(run.device.paths, 1u);
}

TEST(Hostile, IgnoredSavesKeepRestoresBalanced) {
  std::string content;
  for (std::size_t i = 0; i < limits::kMaxSavedStates + 10; ++i) content += "q ";
  content += "5 w ";
  for (std::size_t i = 0; i < limits::kMaxSavedStates + 10; ++i) content += "Q ";
  content += "S";
  PageRun run;
  auto log = run.page({"2 w " + content});
  EXPECT_EQ(log.back(), "paint_path S-- lw=2");
  EXPECT_TRUE(run.interp->gstack.empty());
}

TEST(Hostile, ManyOpeners) {
  CountingRun run;
  run.page(std::string(100000, '[') + " 0 0 m 1 1 l S");
  // The unclosed array swallows the rest of the content.
  EXPECT_EQ(run.device.paths, 0u);
  CountingRun run2;
  run2.page(std::string(100000, '[') + std::string(100000, ']') + " 0 0 m 1 1 l S");
  EXPECT_EQ(run2.device.paths, 1u);
}

TEST(Hostile, FormDrawsItself) {
  // A direct form whose content names itself through the inherited resources.
  PDFDict res = dict({{"XObject", dict_obj({{"Me", form("0 0 m S /Me Do")}})}});
  CountingRun run;
  run.page("/Me Do", res);
  EXPECT_EQ(run.device.figures, 1u);
  EXPECT_EQ(run.device.paths, 1u);
}

TEST(Hostile, TwoFormsDrawEachOther) {
  MemoryDocument doc;
  PDFObject res_a = dict_obj({{"XObject", dict_obj({{"B", ref(2)}})}});
  PDFObject res_b = dict_obj({{"XObject", dict_obj({{"A", ref(1)}})}});
  doc.add(1, form("0 0 m S /B Do", {{"Resources", res_a}}));
  doc.add(2, form("0 0 m S /A Do", {{"Resources", res_b}}));
  CountingRun run;
  run.page("/A Do", dict({{"XObject", dict_obj({{"A", ref(1)}})}}), &doc);
  EXPECT_EQ(run.device.figures, 2u);
}

TEST(Hostile, FanOutStopsAtTheFormRunsAndThePageGoesOn) {
  // 20 levels, each form drawing the next twice: 2^20 runs without a bound. Past the bound no
  // form runs, while the content drawing it (a form's, then the page's) goes on.
  MemoryDocument doc;
  for (std::uint32_t i = 1; i <= 20; ++i) {
    PDFObject res = dict_obj({{"XObject", dict_obj({{"N", ref(i + 1)}})}});
    doc.add(i, form(i < 20 ? "/N Do /N Do" : "0 0 m S", {{"Resources", res}}));
  }
  const PDFDict res = dict({{"XObject", dict_obj({{"N", ref(1)}})}});
  CountingRun forms_only;
  forms_only.page("/N Do", res, &doc);
  CountingRun run;
  run.page("/N Do 0 0 m S 1 1 m S", res, &doc);
  EXPECT_EQ(run.interp.form_runs(), limits::kMaxFormRunsPerPage);
  EXPECT_EQ(run.device.figures, limits::kMaxFormRunsPerPage);
  EXPECT_FALSE(run.interp.budget_exhausted());
  // Each run's two Dos, and the page's own operators: the rest costs nothing.
  EXPECT_LE(run.interp.operators_run(), 2 * limits::kMaxFormRunsPerPage + 5);
  // The page's own paths, after the forms, are drawn.
  EXPECT_EQ(run.device.paths, forms_only.device.paths + 2);
  EXPECT_GT(forms_only.device.paths, 0u);
}

// The first fault of this bound: one form drawn past it took the page's own content with it.
// A page of 50,001 draws of one small form, then paths and text of its own.
TEST(Hostile, FormRunsPastTheBoundLeaveThePagesOwnContent) {
  std::string page;
  for (std::size_t i = 0; i <= limits::kMaxFormRunsPerPage; ++i) page += "/M0 Do\n";
  page += "0 0 m 2 2 l S BT /F1 12 Tf 72 700 Td (OWN TEXT) Tj ET /Im Do";
  PDFDict res = dict({{"XObject", dict_obj({{"M0", form("0 0 m 1 1 l S")},
                                            {"Im", stream({{"Subtype", name("Image")},
                                                           {"Width", integer(1)},
                                                           {"Height", integer(1)}}, "d")}})},
                      {"Font", dict_obj({{"F1", dict_obj({{"Type", name("Font")}})}})}});
  PageRun run;
  auto log = run.page({page}, res);
  EXPECT_EQ(run.interp->form_runs(), limits::kMaxFormRunsPerPage);
  EXPECT_FALSE(run.interp->budget_exhausted());
  EXPECT_EQ(std::count(log.begin(), log.end(), "end_figure M0"),
            static_cast<std::ptrdiff_t>(limits::kMaxFormRunsPerPage));
  // The page's own path, text and image come after the forms' draws.
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 5], "paint_path S-- lw=0 m 0 0 l 2 2");
  EXPECT_EQ(log[log.size() - 4].substr(0, 35), "render_string F1 12 [(OWN TEXT)] tm");
  EXPECT_EQ(log[log.size() - 2].substr(0, 15), "render_image Im");
}

// Forms replayed many times over: a few bytes of page content ask a form's work again at each
// run. The work in forms stops at the forms' budget of operators, counted here; the page's own
// operators after them all run. Each case would replay 20 to 40 million operators without it.
TEST(Hostile, FormsReplayedStopAtTheirBudgetAndThePageGoesOn) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string own_paths = repeat("0 0 m 1 1 l S\n", 1000);
  // 4,000 cheap operators a run.
  const std::string cheap_form = repeat("q Q\n", 2000);
  struct Case {
    const char* what;
    std::string form;    // the form the page draws
    std::size_t draws;   // how often the page draws it
    std::size_t nested;  // > 0: the page draws a form drawing that form this often
    std::size_t per_run; // operators of one run of the form
  };
  const Case cases[] = {
      {"cheap operators", cheap_form, 5000, 0, 4000},
      {"cheap operators, one form inside another", cheap_form, 100, 100, 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDocument doc;
    doc.add(1, form(c.form));
    std::string page_draws = "/Fm Do\n";
    if (c.nested > 0) {
      doc.add(2, form(repeat("/Fm Do\n", c.nested),
                      {{"Resources", dict_obj({{"XObject", dict_obj({{"Fm", ref(1)}})}})}}));
      page_draws = "/Outer Do\n";
    }
    const PDFDict res = dict({{"XObject", dict_obj({{"Fm", ref(1)}, {"Outer", ref(2)}})}});
    CountingRun run;
    run.page(repeat(page_draws, c.draws) + own_paths, res, &doc);
    EXPECT_TRUE(run.interp.forms_exhausted());
    EXPECT_FALSE(run.interp.budget_exhausted());
    EXPECT_LE(run.interp.form_operators_run(), limits::kMaxFormOperatorsPerPage + 1);
    // Each form is read once, however often it runs.
    EXPECT_EQ(run.interp.form_bytes_decoded(), c.form.size() + (c.nested > 0 ? c.nested * 7 : 0));
    // Runs of the form (and of the form holding it): as many as the operators allow.
    const std::size_t runs = limits::kMaxFormOperatorsPerPage / c.per_run + 1;
    EXPECT_LE(run.device.figures, c.nested > 0 ? runs + runs / c.nested + 1 : runs);
    // Every path of the page's own content, after the forms, is drawn.
    EXPECT_EQ(run.device.paths, 1000u);
    EXPECT_TRUE(run.interp.xobj_stack.empty());
  }
}

// Counts the streams decoded, and their bytes.
struct CountingDocument : MemoryDocument {
  mutable std::size_t decodes = 0;
  mutable std::uint64_t decoded_bytes = 0;
  std::optional<std::vector<std::uint8_t>> decode_stream(const PDFStream& s) const override {
    auto data = MemoryDocument::decode_stream(s);
    ++decodes;
    if (data) decoded_bytes += data->size();
    return data;
  }
};

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A form is decoded and read once per page, however often the page draws it: its later draws
// run what was read. Counted: the form streams decoded and the bytes decoded and read, which
// are each form's bytes once, and the draws, of which none is lost. The first two cases cost
// a form's bytes at every draw before, and lost draws past 64 MiB of them.
TEST(Hostile, FormsAreDecodedAndReadOncePerPage) {
  const std::string path = "0 0 m 1 1 l S\n";
  const std::string big = path + "%" + std::string(std::size_t{25} << 20, 'x') + "\n";
  const std::string blank = path + std::string(std::size_t{20} << 20, ' ');
  const PDFObject xobjects = dict_obj({{"Fm", ref(1)}, {"Other", ref(1)}, {"Outer", ref(2)}});
  struct Case {
    const char* what;
    std::string form;   // object 1
    std::string outer;  // object 2, drawing object 1 as /Fm; empty: none
    std::string page;
    bool inherits;      // object 1 has no resources of its own
    std::size_t figures, paths, reads;  // reads: forms read (and decoded)
  };
  const Case cases[] = {
      {"a form of 25 MiB drawn 4 times", big, "", repeated("/Fm Do ", 4), false, 4, 4, 1},
      {"20 MiB of white space drawn 50,000 times", blank, "", repeated("/Fm Do ", 50000), false,
       50000, 50000, 1},
      {"a form drawn 100 times by a form drawn 100 times", path, repeated("/Fm Do ", 100),
       repeated("/Outer Do ", 100), false, 10100, 10000, 2},
      {"one form under two names and two resource dictionaries", path, "/Fm Do",
       "/Fm Do /Other Do /Outer Do /Fm Do", false, 5, 4, 2},
      // Names in the resources can change how it reads (an inline image's colour space).
      {"a form with no resources of its own, drawn under two", path, "/Fm Do /Fm Do",
       "/Fm Do /Outer Do /Fm Do", true, 5, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingDocument doc;
    const PDFObject own = dict_obj({{"XObject", xobjects}});
    if (c.inherits) {
      doc.add(1, form(c.form));
    } else {
      doc.add(1, form(c.form, {{"Resources", own}}));
    }
    // The outer form names object 1 through a dictionary of its own.
    doc.add(2, form(c.outer, {{"Resources", dict_obj({{"XObject", dict_obj({{"Fm", ref(1)}})}})}}));
    CountingRun run;
    run.page(c.page, dict({{"XObject", xobjects}}), &doc);
    EXPECT_EQ(run.device.figures, c.figures);
    EXPECT_EQ(run.device.paths, c.paths);
    EXPECT_FALSE(run.interp.forms_exhausted());
    EXPECT_EQ(doc.decodes, c.reads);
    const std::uint64_t read = c.reads == 1 ? c.form.size()
                               : c.inherits ? 2 * c.form.size() + c.outer.size()
                                            : c.form.size() + c.outer.size();
    EXPECT_EQ(doc.decoded_bytes, read);
    EXPECT_EQ(run.interp.form_bytes_decoded(), read);
    EXPECT_EQ(run.interp.form_bytes_read(), read);
    // What is kept of the forms is counted against their bytes' budget too.
    EXPECT_GT(run.interp.form_bytes_kept(), 0u);
    EXPECT_EQ(run.interp.form_bytes_run(), read + run.interp.form_bytes_kept());
    EXPECT_TRUE(run.interp.xobj_stack.empty());
  }
}

// Past the forms' bytes no form is read: the forms read before go on drawing, a form not yet
// read draws nothing, and the page's own content goes on.
TEST(Hostile, FormsPastTheBytesBudgetAreNotRead) {
  CountingDocument doc;
  const std::string padding = "%" + std::string(std::size_t{1} << 20, 'x') + "\n";
  std::vector<PDFDict::Entry> xobjects;
  std::string page;
  const std::size_t forms = 80;
  for (std::size_t i = 0; i < forms; ++i) {
    doc.add(static_cast<std::uint32_t>(i + 1), form(padding + "0 0 m 1 1 l S"));
    xobjects.emplace_back("F" + std::to_string(i), ref(static_cast<std::uint32_t>(i + 1)));
    page += "/F" + std::to_string(i) + " Do ";
  }
  // Every form again, then the page's own path.
  page += page + "0 0 m 2 2 l S";
  CountingRun run;
  run.page(page, dict({{"XObject", dict_obj(std::move(xobjects))}}), &doc);
  const std::size_t read = limits::kMaxFormBytesPerPage / padding.size() + 1;
  ASSERT_LT(read, forms);
  EXPECT_EQ(doc.decodes, read);
  EXPECT_LE(run.interp.form_bytes_run(), limits::kMaxFormBytesPerPage + padding.size() + 64);
  EXPECT_TRUE(run.interp.forms_exhausted());
  EXPECT_EQ(run.device.figures, 2 * read);
  EXPECT_EQ(run.device.paths, 2 * read + 1);
}

// What is kept of a form counts against the forms' bytes: a form whose operands alone would
// keep more (an array of 4.5 million numbers, 72 MiB as operands) runs from its reader, each
// draw reading it again while the bytes allow, and its draws are the same as a page's own run
// of its content.
TEST(Hostile, FormsKeptPastTheBytesBudgetRunFromTheirReader) {
  const std::string rest =
      "q 2 0 0 2 5 5 cm 0.5 g [1 2] 0 d /P <</MCID 3 /A [1 (x) /N]>> BDC BT /F1 9 Tf "
      "[(ab) -20 <6364>] TJ (e) ' 1 2 (f) \" ET EMC Q 0 0 m 1 1 l 2 2 3 3 4 4 c h S "
      "BI /W 2 /H 1 /BPC 8 /CS /G ID xy\nEI 1 2 3 4 5 6 7 8 re f";
  const std::string big = "[" + repeated("0 ", std::size_t{9} << 19) + "] pop\n" + rest;
  MemoryDocument doc;
  doc.add(1, form(big));
  const PDFDict res = dict({{"XObject", dict_obj({{"Fm", ref(1)}})},
                            {"Font", dict_obj({{"F1", dict_obj({{"Type", name("Font")}})}})}});
  PageRun run;
  auto log = run.page({"/Fm Do /Fm Do /Fm Do"}, res, &doc);
  PageRun own;
  auto expected = own.page({rest}, res, &doc);
  // Each draw: begin_figure, set_ctm, what the content does, end_figure; then set_ctm.
  ASSERT_EQ(log.size(), 3 * (expected.size() + 4));
  for (std::size_t draw = 0; draw < 3; ++draw) {
    SCOPED_TRACE(draw);
    const auto first = log.begin() + static_cast<std::ptrdiff_t>(draw * (expected.size() + 4) + 2);
    std::vector<std::string> got(first, first + static_cast<std::ptrdiff_t>(expected.size()));
    // Inline images are numbered through the page.
    for (auto& l : got) l = std::regex_replace(l, std::regex("inline[0-9]+"), "inline0");
    EXPECT_EQ(got, expected);
  }
  EXPECT_LE(run.interp->form_bytes_kept(), limits::kMaxFormBytesPerPage);
  EXPECT_EQ(run.interp->form_bytes_decoded(), 3 * big.size());
}

TEST(Hostile, LongChainOfDistinctFormsStopsAtTheDepthLimit) {
  MemoryDocument doc;
  for (std::uint32_t i = 1; i <= 200; ++i) {
    PDFObject res = dict_obj({{"XObject", dict_obj({{"N", ref(i + 1)}})}});
    doc.add(i, form("0 0 m S /N Do", {{"Resources", res}}));
  }
  CountingRun run;
  run.page("/N Do", dict({{"XObject", dict_obj({{"N", ref(1)}})}}), &doc);
  EXPECT_EQ(run.device.figures, limits::kMaxFormDepth);
  EXPECT_TRUE(run.interp.xobj_stack.empty());
}

TEST(Hostile, CyclicPropertyListsEnd) {
  MemoryDocument doc;
  doc.add(1, dict_obj({{"Self", ref(1)}, {"K", integer(1)}, {"Arr", PDFObject::make_array({ref(2)})}}));
  doc.add(2, PDFObject::make_array({ref(1), ref(2)}));
  PageRun run;
  auto log = run.page({"/OC /P BDC"}, dict({{"Properties", dict_obj({{"P", ref(1)}})}}), &doc);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "begin_tag OC {Arr: Array([Array([])]), K: Int(1)}");
}

TEST(Hostile, PropertyListsNamedOftenOrThroughManyItemsStayBounded) {
  // 1 names 2 thirty times, 2 names 3 forty times, 3 holds forty numbers: 48,000 numbers by
  // items, and two levels more would be billions. Two runs name the list.
  MemoryDocument doc;
  doc.add(1, dict_obj({{"Data", PDFObject::make_array(std::vector<PDFObject>(30, ref(2)))}}));
  doc.add(2, PDFObject::make_array(std::vector<PDFObject>(40, ref(3))));
  doc.add(3, PDFObject::make_array(std::vector<PDFObject>(40, integer(7))));
  doc.add(4, dict_obj({{"Data", PDFObject::make_array(std::vector<PDFObject>(40, ref(1)))}}));
  PageRun run;
  auto log = run.page({"/OC /P BDC EMC /OC /P BDC EMC /OC /Q BDC EMC"},
                      dict({{"Properties", dict_obj({{"P", ref(1)}, {"Q", ref(4)}})}}), &doc);
  ASSERT_EQ(log.size(), 6u);
  auto numbers = [](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = line.find("Int(7)"); at != std::string::npos; at = line.find("Int(7)", at + 1)) ++n;
    return n;
  };
  // The list is converted once and given to both runs; its 48,000 numbers fit one object's
  // bound. The list that names it forty times over gets it once: the second would pass the
  // bound and is left out whole, and so is each after it.
  EXPECT_EQ(log[0], log[2]);
  EXPECT_EQ(numbers(log[0]), 30u * 40 * 40);
  EXPECT_EQ(numbers(log[4]), 30u * 40 * 40);
  EXPECT_LT(numbers(log[4]), limits::kMaxPropertyValuesPerList);
}

TEST(Hostile, PropertyListsAreEachConvertedOnceWhateverTheirNumber) {
  // 20,000 lists of their own on one page, each naming one array of 40 numbers: every list
  // keeps its MCID (no sum over a page's lists), and the array is converted once and shared.
  constexpr int kLists = 20000;
  MemoryDocument doc;
  std::vector<PDFDict::Entry> names;
  std::string content;
  for (int i = 0; i < kLists; ++i) {
    doc.add(10 + i, dict_obj({{"MCID", integer(i)}, {"Data", ref(5)}}));
    names.emplace_back("P" + std::to_string(i), ref(10 + i));
    content += "/Span /P" + std::to_string(i) + " BDC EMC ";
  }
  doc.add(5, PDFObject::make_array(std::vector<PDFObject>(40, integer(7))));
  const std::uint64_t before = made_count(MadeKind::PropertyList);
  PageRun run;
  auto log = run.page({content}, dict({{"Properties", dict_obj(std::move(names))}}), &doc);
  EXPECT_EQ(made_count(MadeKind::PropertyList) - before, kLists + 1u);
  ASSERT_EQ(log.size(), 2u * kLists);
  for (int i = 0; i < kLists; i += 997)
    EXPECT_EQ(log[2 * i].rfind("begin_tag Span {Data: Array([Int(7), ", 0), 0u) << log[2 * i];
  EXPECT_NE(log[2 * (kLists - 1)].find("MCID: Int(" + std::to_string(kLists - 1) + ")"),
            std::string::npos);
}

TEST(Hostile, PropertyListsThroughCyclesReadAsBefore) {
  // A value that reaches a cycle is read where it stands (the cycle cut on the way from the
  // list); one that does not is shared. 3 names 4 and 4 names 3; 5 is plain.
  MemoryDocument doc;
  doc.add(3, dict_obj({{"Next", ref(4)}, {"K", integer(3)}}));
  doc.add(4, dict_obj({{"Back", ref(3)}, {"Plain", ref(5)}}));
  doc.add(5, PDFObject::make_array({integer(5)}));
  PageRun run;
  auto log = run.page({"/A /P BDC EMC /A /Q BDC EMC"},
                      dict({{"Properties", dict_obj({{"P", ref(3)}, {"Q", ref(4)}})}}), &doc);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "begin_tag A {K: Int(3), Next: Dict({\"Plain\": Array([Int(5)])})}");
  EXPECT_EQ(log[2], "begin_tag A {Back: Dict({\"K\": Int(3)}), Plain: Array([Int(5)])}");
}

TEST(Hostile, ManyOperandsWithoutOperator) {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "1 ";
  content += "0 0 m S";
  PageRun run;
  EXPECT_EQ(run.page({content}), (std::vector<std::string>{"paint_path S-- lw=0 m 0 0"}));
}

}  // namespace
}  // namespace quarnel
