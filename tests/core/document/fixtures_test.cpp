// Small files made by qpdf from one hand-written three-page document (see
// tests/fixtures/document/make_fixtures.py): the same pages whatever the file structure.
#include <gtest/gtest.h>

#include <thread>

#include "doc_test_util.hpp"
#include "document/page.hpp"
#include "document/page_index.hpp"

namespace quarnel::test {
namespace {

// One fixture file with what sets it apart: the text its first page must show, and whether opening
// it has to fall back to a rebuilt cross-reference table. Boxes, rotation and page count are the
// same for all four files, so they are written into the test itself.
struct FixtureCase {
  const char* file;
  const char* first_page_text;
  bool rebuilt;
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTest, PagesInheritBoxesAndRotation) {
  const FixtureCase& c = GetParam();
  auto doc = PDFDocument::new_from_mmap_with_cache(fixture_dir() / c.file, "", 1024);
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_EQ((*doc)->all_xrefs_are_fallback(), c.rebuilt);
  EXPECT_EQ((*doc)->page_count(), 3u);

  std::vector<PDFPage> pages;
  auto it = PDFPage::create_pages(**doc);
  // Two layers to unwrap: an empty result from next() ends the walk, while a page that failed to
  // load is a present result holding an error. The assertion stops at the first such error, so the
  // pages kept below are all good ones.
  while (auto page = it.next()) {
    ASSERT_TRUE(*page) << page->error().to_string();
    pages.push_back(std::move(**page));
  }
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(*pages[0].mediabox, (PageBox{0, 0, 612, 792}));  // inherited from the root node
  EXPECT_EQ(*pages[1].mediabox, (PageBox{0, 0, 595, 842}));  // its own
  EXPECT_EQ(*pages[2].cropbox, (PageBox{10, 10, 500, 700}));
  EXPECT_EQ(*pages[0].cropbox, *pages[0].mediabox);
  EXPECT_EQ(pages[0].rotate, 90);
  EXPECT_EQ(pages[1].rotate, 90);
  // Rotation is brought into 0 to 359 by whole turns: -450 + 2 * 360 = 270.
  EXPECT_EQ(pages[2].rotate, 270);  // -450
  EXPECT_TRUE(pages[0].resources.contains("Font"));  // inherited and resolved

  auto contents = PDFPage::get_contents(pages[0], **doc);
  ASSERT_EQ(contents.size(), 1u);
  // The parentheses are those of the PDF string, so the whole string must match: in
  // incremental.pdf the older "(first page)" does not satisfy a search for "(updated first page)".
  EXPECT_NE(text_of(contents[0]).find(std::string("(") + c.first_page_text + ")"), std::string::npos);
  EXPECT_NE(text_of(PDFPage::get_contents(pages[2], **doc)[0]).find("(third page)"), std::string::npos);

  // The page index and the page-tree walk agree.
  auto boxes = (*doc)->page_mediaboxes();
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_EQ((*boxes)[1], (PageBox{0, 0, 595, 842}));
  for (std::size_t i = 0; i < 3; ++i) {
    auto page = (*doc)->get_page_cached(i);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)->pageid, pages[i].pageid);
    EXPECT_EQ((*page)->rotate, pages[i].rotate);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureTest,
                         ::testing::Values(FixtureCase{"base.pdf", "first page", false},
                                           FixtureCase{"objstm.pdf", "first page", false},
                                           FixtureCase{"incremental.pdf", "updated first page", false},
                                           // only the scan finds it; catalog and pages sit in an
                                           // object stream and the trailer in the xref stream
                                           FixtureCase{"objstm-damaged.pdf", "first page", true}));

// Every object of each file, resolved by many threads at once, with the cache on and off,
// matches what one thread resolves.
TEST(FixtureThreads, ConcurrentResolutionMatchesOneThread) {
  std::vector<std::filesystem::path> files = {fixture_dir() / "objstm.pdf", fixture_dir() / "incremental.pdf",
                                              fixture_dir() / "objstm-damaged.pdf"};
  if (std::filesystem::exists(corpus_dir() / "structure/qpdf-hybrid-xref.pdf")) {
    files.push_back(corpus_dir() / "structure/qpdf-hybrid-xref.pdf");
    files.push_back(corpus_dir() / "structure/sample-pdflatex-objstm.pdf");
  }
  for (const auto& file : files) {
    auto reference_doc = PDFDocument::new_from_mmap_with_cache(file, "", 1024);
    ASSERT_TRUE(reference_doc);
    std::vector<std::uint32_t> ids = (*reference_doc)->get_objids();
    for (std::uint32_t id = 1; id < 80; ++id) ids.push_back(id);  // also numbers found only in object streams
    std::vector<std::string> expected;
    // Numbers that do not resolve stay in the list with their error text, so the threads must fail
    // in the same way as well as succeed in the same way.
    for (std::uint32_t id : ids) {
      auto obj = (*reference_doc)->getobj(id);
      expected.push_back(obj ? describe(*obj) : obj.error().to_string());
    }
    // A capacity of 4 is far below the 79 or more numbers walked, and 1024 is what the reference
    // document used.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{4}, std::size_t{1024}}) {
      auto doc = PDFDocument::new_from_mmap_with_cache(file, "", capacity);
      ASSERT_TRUE(doc);
      // Sized before any thread starts, and each thread writes only to its own slot, so no lock is
      // needed and no slot moves.
      std::vector<std::vector<std::string>> seen(8);
      std::vector<std::vector<PDFPage>> pages(8);
      {
        // Leaving this block joins the threads, which must happen before the comparison below
        // reads their results.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 8; ++t) {
          // The thread number is copied because the loop goes on changing it; the rest is captured
          // by reference and outlives the join.
          threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
              // Only the last round is compared; the earlier ones add load on the shared document.
              seen[t].clear();
              // Each thread walks the numbers from its own starting point.
              for (std::size_t k = 0; k < ids.size(); ++k) {
                // Thread 3 starts at index 21 and wraps round to 20, so every index is still
                // visited exactly once.
                std::size_t i = (k + t * 7) % ids.size();
                auto obj = (*doc)->getobj(ids[i]);
                // The index keeps entries apart when a number occurs twice in the list, and ties
                // each result to its place.
                seen[t].push_back(std::to_string(i) + ":" + (obj ? describe(*obj) : obj.error().to_string()));
              }
            }
            for (std::size_t i = 0; i < (*doc)->page_index().len(); ++i) {
              auto page = (*doc)->get_page_cached(i);
              if (page) pages[t].push_back(**page);
            }
          });
        }
      }
      for (std::size_t t = 0; t < 8; ++t) {
        // Threads record in different orders. Sorting is by text, so "10:" comes before "2:",
        // which is harmless because both sides are sorted alike.
        std::sort(seen[t].begin(), seen[t].end());
        std::vector<std::string> want;
        for (std::size_t i = 0; i < ids.size(); ++i) want.push_back(std::to_string(i) + ":" + expected[i]);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen[t], want) << file << " capacity " << capacity;
        // Thread 0 is the yardstick: a page that failed to load in just one thread was left out
        // there and shows as a different length.
        EXPECT_EQ(pages[t].size(), pages[0].size());
        for (std::size_t i = 0; i < pages[t].size(); ++i) EXPECT_EQ(pages[t][i].pageid, pages[0][i].pageid);
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::test
