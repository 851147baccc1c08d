// Content built to make the interpreter work without end: every case must end, and soon.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Hostile, FanOutStopsAtThePageBudget) {
  // 20 levels, each form drawing the next twice: 2^20 runs without a budget.
  MemoryDocument doc;
  for (std::uint32_t i = 1; i <= 20; ++i) {
    PDFObject res = dict_obj({{"XObject", dict_obj({{"N", ref(i + 1)}})}});
    doc.add(i, form(i < 20 ? "/N Do /N Do" : "0 0 m S", {{"Resources", res}}));
  }
  CountingRun run;
  run.page("/N Do 0 0 m S", dict({{"XObject", dict_obj({{"N", ref(1)}})}}), &doc);
  EXPECT_EQ(run.interp.form_runs(), limits::kMaxFormRunsPerPage);
  EXPECT_TRUE(run.interp.budget_exhausted());
  // The rest of the page is skipped once the budget is spent.
  EXPECT_LT(run.device.paths, limits::kMaxFormRunsPerPage);
}

// Forms replayed many times over: a few bytes of page content ask a form's work again at each
// run. The work in forms stops at the forms' budgets (operators, and bytes of form content
// read), counted here; the page's own operators after them all run. Each case would replay
// 20 to 40 million operators, or 200 MiB of content, without the budgets.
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
  // A megabyte of comment: little to run, much to read.
  const std::string long_form = "%" + std::string(std::size_t{1} << 20, 'x') + "\nq Q\n";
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
      {"a long comment", long_form, 200, 0, 2},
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
    // No form starts past the bytes' bound: the one that crossed it is the last.
    EXPECT_LT(run.interp.form_bytes_run(), limits::kMaxFormBytesPerPage + c.form.size() + 1);
    // Runs of the form (and of the form holding it): as many as the budgets allow.
    const std::size_t runs = std::min(limits::kMaxFormOperatorsPerPage / c.per_run,
                                      limits::kMaxFormBytesPerPage / c.form.size()) + 1;
    EXPECT_LE(run.device.figures, c.nested > 0 ? runs + runs / c.nested + 1 : runs);
    // Every path of the page's own content, after the forms, is drawn.
    EXPECT_EQ(run.device.paths, 1000u);
    EXPECT_TRUE(run.interp.xobj_stack.empty());
  }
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
