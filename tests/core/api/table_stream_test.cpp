/*
 * Checks the stream that hands out each page's tables one page at a time. Most tests open a
 * fixture, build one geometry per page, start the stream from the shared document and compare what
 * comes out with the batch extraction or with known cell texts. Two tests instead wrap an ordered
 * stream around a hand-written job, so that they decide when a page fails or stalls. Each item
 * pairs a zero-based page index with that page's tables, and items arrive in ascending page order.
 * The last test covers lifetime: a dropped stream must end up letting go of the document.
 */
#include "api/table_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "api/page_stream.hpp"
#include "api/table_fixtures.hpp"
#include "document/page_index.hpp"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using S = std::optional<std::string>;

using test::geometries;

std::shared_ptr<const PDFDocument> open_fixture(const char* name) {
  return test::open_table_fixture(name);
}

// Reads until the stream ends. An error fails the test and stops the loop, so the caller gets only
// the items that came before it.
std::vector<TableStream::Item> drain(TableStream& stream) {
  std::vector<TableStream::Item> out;
  while (auto r = stream.next()) {
    EXPECT_TRUE(*r) << r->error().to_string();
    if (!*r) break;
    out.push_back(std::move(**r));
  }
  return out;
}

TEST(TableStreamTest, EqualsTheBatchRoadInPageOrder) {
  auto doc = open_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  const auto geoms = geometries(*doc);
  ASSERT_EQ(geoms.size(), 40u);
  auto batch = extract_tables_with_document_geometries(doc, {}, {}, geoms);
  ASSERT_TRUE(batch);
  auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, geoms);
  ASSERT_TRUE(stream) << stream.error().to_string();
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 40u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].first, i);
    EXPECT_EQ(items[i].second, (*batch)[i]) << i;
  }
  // The cell texts count from one and the indexes from zero: item 39, table 0, row 24, column 0
  // reads R25P40.
  EXPECT_EQ(items[39].second[0][24][0], S("R25P40"));
  EXPECT_FALSE(stream->next());
  EXPECT_FALSE(stream->next());
}

TEST(TableStreamTest, SelectionUsesTheGeometryOfEachPageIndex) {
  auto doc = open_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  auto geoms = geometries(*doc);
  // Page 3 under a geometry that crops everything away: its tables are gone, page 1's stay.
  geoms[3].page_bbox = BBox{0, 0, 1, 1};
  geoms[3].force_crop = true;
  ExtractOptions some;
  // Given as 3 then 1, yet the items below come back as 1 then 3: the selection picks pages and
  // does not set their order.
  some.page_numbers = std::vector<std::size_t>{3, 1};
  auto stream = extract_tables_stream_from_doc_with_geometries(doc, some, {}, geoms);
  ASSERT_TRUE(stream);
  auto items = drain(*stream);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].first, 1u);
  ASSERT_EQ(items[0].second.size(), 1u);
  EXPECT_EQ(items[0].second[0][0][0], S("R1P2"));
  EXPECT_EQ(items[1].first, 3u);
  EXPECT_TRUE(items[1].second.empty());
}

TEST(TableStreamTest, GeometryCountFollowsThePageIndexNotTheSelection) {
  auto doc = open_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  auto geoms = geometries(*doc);
  ExtractOptions two;
  two.page_numbers = std::vector<std::size_t>{1, 3};
  // Geometries are looked up by page index, so a list cut down to the two selected pages is
  // refused when the stream is started, before any item.
  auto r = extract_tables_stream_from_doc_with_geometries(doc, two, {}, {geoms[1], geoms[3]});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "decode error: geometry count mismatch: expected 40, got 2");

  ExtractOptions none;
  // A list that is present but empty selects no page, whereas default options, as in the first
  // test, select all 40.
  none.page_numbers = std::vector<std::size_t>{};
  auto empty = extract_tables_stream_from_doc_with_geometries(doc, none, {}, geoms);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->next());
}

TEST(TableStreamTest, ProbePolicySkipsPagesWithoutRulings) {
  auto doc = open_fixture("latex-unruled.pdf");
  ASSERT_TRUE(doc);
  TableSettings text;
  text.vertical_strategy = text.horizontal_strategy = "text";
  auto found = extract_tables_stream_from_doc_with_geometries(doc, {}, text, geometries(*doc));
  ASSERT_TRUE(found);
  auto items = drain(*found);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].second.size(), 1u);
  EXPECT_EQ(items[0].second[0][0][0], S("Planet"));
  // The same page and text strategy found a table above. Under this policy the page still yields
  // its item, with no tables in it, so page indexes stay accounted for.
  text.probe_policy = TableProbePolicy::Always;
  auto skipped = extract_tables_stream_from_doc_with_geometries(doc, {}, text, geometries(*doc));
  ASSERT_TRUE(skipped);
  items = drain(*skipped);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first, 0u);
  EXPECT_TRUE(items[0].second.empty());
}

TEST(TableStreamTest, FailureAtItsTurnThenTheEnd) {
  // The generic stream with table results: page 2 of 5 fails.
  auto calls = std::make_shared<std::atomic<int>>(0);
  OrderedStream<PageTables>::Job job = [calls](PageArena&,
                                               std::size_t idx) -> Result<PageTables> {
    calls->fetch_add(1);
    if (idx == 2) return fail(PdfError::syntax_error("page 2 broken"));
    // One table of one row of one cell, which is why the check below reads [0][0][0].
    return PageTables{TableTexts{TableRowTexts{S(std::to_string(idx))}}};
  };
  // With three workers, pages 3 and 4 may be finished before the error is read; they must still
  // not appear after it.
  auto inner = OrderedStream<PageTables>::start({0, 1, 2, 3, 4}, 3, job);
  ASSERT_TRUE(inner);
  TableStream stream(std::move(*inner));
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = stream.next();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->first, i);
    EXPECT_EQ((*r)->second[0][0][0], S(std::to_string(i)));
  }
  auto err = stream.next();
  ASSERT_TRUE(err);
  ASSERT_FALSE(*err);
  EXPECT_EQ(err->error().to_string(), "PDF syntax error: page 2 broken");
  EXPECT_FALSE(stream.next());
  EXPECT_FALSE(stream.next());
}

TEST(TableStreamTest, AWaitThatTimesOutLosesNothing) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  OrderedStream<PageTables>::Job job = [release](PageArena&,
                                                 std::size_t idx) -> Result<PageTables> {
    while (idx == 0 && !release->load()) std::this_thread::sleep_for(1ms);
    return PageTables{TableTexts{TableRowTexts{S(std::to_string(idx))}}};
  };
  auto inner = OrderedStream<PageTables>::start({0, 1, 2}, 2, job);
  ASSERT_TRUE(inner);
  TableStream stream(std::move(*inner));
  // Page 0 is held back: every timed wait gives up, while page 1 may already be put aside.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(stream.next_within(5ms));
  // Until this store the job for page 0 keeps looping, so the stream could never get past its
  // first item.
  release->store(true);
  std::vector<std::size_t> got;
  for (int spins = 0; spins < 20000; ++spins) {  // a hang guard only
    // The result has three layers: an empty outer optional means the wait timed out, an empty
    // inner one means the stream ended, and otherwise there is a page or an error.
    auto r = stream.next_within(5ms);
    if (!r) continue;
    if (!*r) break;
    ASSERT_TRUE(**r);
    got.push_back((**r)->first);
  }
  EXPECT_EQ(got, (std::vector<std::size_t>{0, 1, 2}));
  auto end = stream.next_within(5ms);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(TableStreamTest, DroppingStopsTheWorkersAndReleasesTheDocument) {
  auto doc = open_fixture("ruled-pages.pdf");
  ASSERT_TRUE(doc);
  // A weak pointer watches the document without keeping it alive.
  std::weak_ptr<const PDFDocument> alive = doc;
  {
    auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, geometries(*doc));
    ASSERT_TRUE(stream);
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->first, 0u);
  }
  // The test's own share has to go first, or the document could never expire.
  doc.reset();
  // Once the workers end, the background thread drops its share of the document.
  bool released = false;
  // Polls for about 10 seconds at most (2000 waits of 5 ms), since the release happens on another
  // thread.
  for (int i = 0; i < 2000 && !released; ++i) {
    released = alive.expired();
    if (!released) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace quarnel
