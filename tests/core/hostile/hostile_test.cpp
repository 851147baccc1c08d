// Tiny hostile inputs that used to buy minutes of CPU: each is built at a size where the old
// cost was quadratic, and the work it causes is counted (bytes lexed, bytes searched,
// operators run), never timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "api/table_extract.hpp"
#include "api/text_extract.hpp"
#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "font/unicode_map.hpp"
#include "font/unicode_text.hpp"
#include "hostile/hostile_shapes.hpp"
#include "interp/content_parser.hpp"
#include "interp/fixtures.hpp"
#include "limits.hpp"

namespace quarnel {
namespace {

// Runs the content parser to the end; the operators it found, space-separated.
std::string operators_of(const std::string& content, std::uint64_t* bytes_lexed) {
  PDFContentParser parser({PdfBytes::copy_of(std::string_view(content))});
  std::string ops;
  for (;;) {
    const auto step = parser.next_operation();
    if (step == PDFContentParser::Step::End) break;
    if (step == PDFContentParser::Step::Operator) {
      ops += parser.op_tag() == KeywordTag::Unknown ? std::string(parser.op_bytes())
                                                    : std::string(keyword_written_form(parser.op_tag()));
      ops += ' ';
    }
  }
  *bytes_lexed = parser.bytes_lexed();
  return ops;
}

TEST(HostileContent, UnclosedOpenerAfterWhitespaceIsReadOnce) {
  struct Case {
    std::string content;
    std::string ops;  // what the parser finds, as before the memo
  };
  const std::size_t n = 64 * 1024;
  const std::string spaces(n, ' ');
  std::string comments;
  for (std::size_t i = 0; i < n / 4; ++i) comments += " %c\n";
  std::string comment_ops = "BT ";
  for (std::size_t i = 0; i < n / 4; ++i) comment_ops += "c ";
  const std::vector<Case> cases = {
      {"BT" + spaces + "(", "BT "},             // literal string, nothing after it
      {"BT" + spaces + "(abc", "BT abc "},      // its bytes are read as tokens again
      {"BT" + spaces + "<", "BT "},             // hex string
      {"BT" + spaces + "<0123", "BT "},         // hex digits: a number, no operator
      {"BT" + spaces + "+.", "BT . "},          // invalid number
      {"BT" + comments + "(x", comment_ops + "x "},  // comments: restarts land in their text
  };
  for (const auto& c : cases) {
    std::uint64_t lexed = 0;
    const std::string ops = operators_of(c.content, &lexed);
    EXPECT_EQ(ops.substr(0, 64), c.ops.substr(0, 64)) << c.content.substr(c.content.size() - 6);
    EXPECT_EQ(ops, c.ops) << c.content.substr(c.content.size() - 6);
    // Each byte is read a bounded number of times (quadratic before: n * n / 2).
    EXPECT_LE(lexed, 4 * c.content.size()) << c.content.substr(c.content.size() - 6);
  }
}

TEST(HostileContent, MemoKeepsResultsOfOrdinaryRecovery) {
  // Restarts that land in different places than the failed token keep their old outcome.
  std::uint64_t lexed = 0;
  EXPECT_EQ(operators_of("q  (a) Tj %x (\n Q", &lexed), "q Tj Q ");
  EXPECT_EQ(operators_of("BT %c\n  (unclosed", &lexed), "BT c unclosed ");
  EXPECT_EQ(operators_of("BT \n%(\n (", &lexed), "BT ");
}

TEST(HostileDocument, StreamsWithoutEndstreamSearchTheFileOnce) {
  const std::string bytes = hostile::endstream_less_pdf(20000);
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  EXPECT_EQ((*doc)->page_count(), 0u);
  auto text = extract_text_with_document(*doc, ExtractOptions{});
  // Every object was read while pages were looked for, and none is one: a damaged file
  // without pages.
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), PdfError::Kind::DamagedNoPages);
  // One search over the file, however many streams ask where they end.
  EXPECT_LE((*doc)->endstream_bytes_searched(), bytes.size());
}

// The earliest-added range containing `cid`, by scanning: what the index must agree with.
std::optional<std::string> scan_ranges(const UnicodeMap& m, std::uint32_t cid) {
  for (const BfRange& r : m.ranges) {
    if (cid < r.cid_start || cid > r.cid_end) continue;
    UnicodeMap one;
    one.add_bf_range(r.cid_start, r.cid_end, r.unicode_bytes);
    return one.get_unichr(cid);
  }
  return std::nullopt;
}

TEST(HostileToUnicode, RangeIndexReturnsTheEarliestAddedMatch) {
  std::mt19937 rng(14);
  for (int round = 0; round < 20; ++round) {
    UnicodeMap m;
    const std::uint32_t span = round % 2 ? 64 : 4096;
    for (int i = 0; i < 300; ++i) {
      std::uint32_t a = rng() % span, b = rng() % span;
      if (rng() % 8 == 0) std::swap(a, b);  // some ranges are empty (start after end)
      if (rng() % 16 == 0) b = 0xFFFFFFFFu;   // some reach the end of the id space
      const std::uint16_t dest = static_cast<std::uint16_t>(0x41 + i);
      m.add_bf_range(a, b, {static_cast<std::uint8_t>(dest >> 8), static_cast<std::uint8_t>(dest)});
    }
    for (std::uint32_t cid = 0; cid < span + 8; ++cid)
      ASSERT_EQ(m.get_unichr(cid), scan_ranges(m, cid)) << "round " << round << " cid " << cid;
    ASSERT_EQ(m.get_unichr(0xFFFFFFFFu), scan_ranges(m, 0xFFFFFFFFu));
  }
}

TEST(HostileToUnicode, FourHundredThousandRangesMissedByEveryLookup) {
  UnicodeMap m;
  for (int i = 0; i < 400000; ++i) m.add_bf_range(1, 1, {0x00, 0x42});
  m.add_bf_range(0, 0xFF, {0x00, 0x00});
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(m.get_unichr(0x41), std::optional<std::string>("A"));
  EXPECT_EQ(m.get_unichr(1), std::optional<std::string>("B"));
  EXPECT_EQ(m.get_unichr(0x100), std::nullopt);
}

TEST(HostileForms, FailedLookupsAreChargedToTheFormRunBudget) {
  using namespace test;
  // A form run 10,000 times, each run naming a missing XObject 10,000 times: 10^8 operators.
  // Past the runs' bound the form draws no more, and the one running ends its content.
  std::string page, form_content;
  for (int i = 0; i < 10000; ++i) page += "/F Do ";
  for (int i = 0; i < 10000; ++i) form_content += "/Missing Do ";
  PDFDict res = dict({{"XObject", dict_obj({{"F", form(form_content)}})}});
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  RecordingDevice device;
  PDFPageInterpreter<RecordingDevice> interp(mgr, device);
  ContentPage p;
  p.resources = res;
  p.contents.push_back(PdfBytes::from_string(std::move(page)));
  interp.process_page(p, nullptr);
  EXPECT_EQ(interp.form_runs(), limits::kMaxFormRunsPerPage);
  EXPECT_FALSE(interp.budget_exhausted());
  EXPECT_LE(interp.operators_run(), 2 * limits::kMaxFormRunsPerPage);
}

// Tables of the one page of `bytes`, a square of `side` units.
std::vector<PageTables> tables_of(const std::string& bytes, double side) {
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 16);
  EXPECT_TRUE(doc.has_value());
  PageGeometry g;
  g.mediabox = {0, 0, side, side};
  g.page_bbox = BBox{0, 0, side, side};
  auto r = extract_tables_with_document_geometries(*doc, {}, {}, {g});
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::vector<PageTables>{};
}

TEST(HostileTables, GridPastTheIntersectionLimitHasNoTables) {
  // 100 by 100 rulings: one table of 99 rows, well inside the limit.
  const auto small = tables_of(hostile::ruled_grid_pdf(100), hostile::ruled_grid_extent(100));
  ASSERT_EQ(small.size(), 1u);
  ASSERT_EQ(small[0].size(), 1u);
  EXPECT_EQ(small[0][0].size(), 99u);
  // Just past the limit (the old limit allowed 64 times more): nothing, instead of a minute.
  std::size_t n = 1;
  while (n * n <= limits::kMaxTableIntersections) ++n;
  const auto big = tables_of(hostile::ruled_grid_pdf(n), hostile::ruled_grid_extent(n));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_TRUE(big[0].empty());
}

TEST(HostileFonts, FontsTakenFromOneDictionaryAreBounded) {
  using namespace test;
  // A dictionary of 100,000 fonts. The limit counts the fonts a page selects, in the order it
  // selects them, so a font listed past the limit's count of entries is still found.
  std::vector<PDFDict::Entry> fonts;
  for (int i = 0; i < 100000; ++i)
    fonts.emplace_back("F" + std::to_string(i), dict_obj({{"Type", name("Font")}}));
  const PDFDict res = dict({{"Font", dict_obj(std::move(fonts))}});
  struct Case {
    const char* what;
    std::size_t selected;  // F0 .. F<selected-1>, each once, then F99999
    std::size_t built;
    const char* last_font;  // the font in use at the end
  };
  const std::size_t limit = limits::kMaxFontsPerResources;
  const Case cases[] = {
      {"one font listed far past the limit", 0, 1, "F99999"},
      {"as many as the limit, then one more", limit, limit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageRun run;
    auto& interp = *run.interp;
    auto& made = run.fonts;
    std::string content = "BT ";
    for (std::size_t i = 0; i < c.selected; ++i) content += "/F" + std::to_string(i) + " 1 Tf ";
    content += "/F99999 1 Tf ET";
    ContentPage p;
    p.resources = res;
    p.contents.push_back(PdfBytes::from_string(std::move(content)));
    interp.process_page(p, nullptr);
    EXPECT_EQ(made.made.size(), c.built);
    EXPECT_EQ(interp.fonts_taken(), c.built);
    // Past the limit the name is left out and the previous font stays.
    const std::string last = *c.last_font ? c.last_font : "F" + std::to_string(limit - 1);
    EXPECT_EQ(FakeFonts::name_of(interp.textstate.font), last);
  }
}

TEST(HostileFonts, AFormRunManyTimesLoadsItsFontsOnce) {
  using namespace test;
  // A form whose dictionary lists the most fonts a page may take from one, run a thousand
  // times: the two fonts it selects are taken once, not on every run, and the others never
  // (the benchmark runs it 50,000 times).
  struct Case {
    const char* what;
    bool fonts_by_reference;   // the "Font" entry a reference, or the fonts written in place
    bool resources_by_reference;
  };
  const Case cases[] = {{"fonts in place", false, false},
                        {"font dictionary by reference", true, false},
                        {"resources by reference", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDocument doc;
    std::vector<PDFDict::Entry> fonts;
    for (std::size_t i = 0; i < limits::kMaxFontsPerResources; ++i)
      fonts.emplace_back("F" + std::to_string(i), dict_obj({{"Type", name("Font")}}));
    PDFObject font_dict = dict_obj(std::move(fonts));
    if (c.fonts_by_reference) {
      doc.add(30, std::move(font_dict));
      font_dict = ref(30);
    }
    PDFObject res = dict_obj({{"Font", std::move(font_dict)}});
    if (c.resources_by_reference) {
      doc.add(31, std::move(res));
      res = ref(31);
    }
    doc.add(20, form("BT /F7 1 Tf (a) Tj /F8 1 Tf ET", {{"Resources", std::move(res)}}));
    std::size_t built = 0;
    InterpreterOptions opts;
    opts.font_factory = [&](std::string_view, const PDFObject&, const ContentDocument*,
                            const std::optional<SourceKey>&) {
      ++built;
      return std::shared_ptr<const PDFCIDFont>();
    };
    PDFResourceManager mgr = PDFResourceManager::with_caching(false);
    RecordingDevice device;
    PDFPageInterpreter<RecordingDevice> interp(mgr, device, std::move(opts));
    std::string page;
    const std::size_t runs = 1000;
    for (std::size_t i = 0; i < runs; ++i) page += "/F Do ";
    ContentPage p;
    p.resources = dict({{"XObject", dict_obj({{"F", ref(20)}})}});
    p.contents.push_back(PdfBytes::from_string(std::move(page)));
    interp.process_page(p, &doc);
    EXPECT_EQ(interp.form_runs(), runs);
    EXPECT_EQ(std::count(device.log.begin(), device.log.end(), "end_figure F"),
              static_cast<std::ptrdiff_t>(runs));
    EXPECT_EQ(interp.fonts_taken(), 2u);
    EXPECT_EQ(built, 2u);
  }
}

TEST(HostileForms, FormsSharingTheDictionaryThatListsThemTakeEachEntryOnce) {
  using namespace test;
  // The scatter-plot shape: 2,000 forms whose resources are the page's own dictionary, which
  // lists all of them. Each run finds what the page already found: 2,000 XObjects and one font
  // taken in all, not 2,000 for every run.
  const std::size_t forms = 2000;
  MemoryDocument doc;
  std::vector<PDFDict::Entry> xobjects;
  std::string page;
  for (std::size_t i = 0; i < forms; ++i) {
    const auto id = static_cast<std::uint32_t>(100 + i);
    doc.add(id, form("BT /F1 1 Tf (a) Tj ET", {{"Resources", ref(3)}}));
    xobjects.emplace_back("Fm" + std::to_string(i), ref(id));
    page += "/Fm" + std::to_string(i) + " Do ";
  }
  std::vector<PDFDict::Entry> fonts;
  for (int i = 1; i <= 100; ++i) fonts.emplace_back("F" + std::to_string(i), dict_obj({{"Type", name("Font")}}));
  PDFDict res = dict({{"Font", dict_obj(std::move(fonts))}, {"XObject", dict_obj(std::move(xobjects))}});
  doc.add(3, PDFObject::make_dict(res));
  for (bool page_names_its_reference : {true, false}) {
    SCOPED_TRACE(page_names_its_reference);
    PageRun run;
    auto& interp = *run.interp;
    auto& made = run.fonts;
    auto& device = run.device;
    ContentPage p;
    p.resources = res;
    if (page_names_its_reference) p.resources_objid = 3;
    p.contents.push_back(PdfBytes::copy_of(std::string_view(page)));
    interp.process_page(p, &doc);
    EXPECT_EQ(interp.form_runs(), forms);
    EXPECT_EQ(std::count_if(device.log.begin(), device.log.end(),
                            [](const std::string& l) { return l.starts_with("render_string F1 1"); }),
              static_cast<std::ptrdiff_t>(forms));
    EXPECT_EQ(interp.xobjects_taken(), forms);
    EXPECT_EQ(interp.fonts_taken(), 1u);
    EXPECT_EQ(made.made.size(), 1u);
  }
}

}  // namespace
}  // namespace quarnel
