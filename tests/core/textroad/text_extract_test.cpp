#include "api/text_extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "api/worker_pool.hpp"
#include "madeonce/made_once_shapes.hpp"
#include "utils/made_counts.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

using Numbers = std::optional<std::vector<std::size_t>>;

std::shared_ptr<const PDFDocument> sample() {
  auto doc = PDFDocument::new_from_mmap_with_cache(
      std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/fixtures/sample/sample.pdf", "", 1024);
  EXPECT_TRUE(doc) << doc.error().to_string();
  return *doc;
}

TEST(PageOrderTest, SelectionRules) {
  struct Case {
    Numbers numbers;
    std::size_t maxpages;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {std::nullopt, 0, {0, 1, 2, 3, 4}},
      {std::vector<std::size_t>{3, 1, 1, 99}, 0, {1, 3}},  // order, duplicates, past the end
      {std::vector<std::size_t>{}, 0, {}},
      {std::vector<std::size_t>{4, 0, 2}, 2, {0, 2}},  // maxpages counts selected pages
      {std::nullopt, 3, {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(build_page_order(5, c.numbers, c.maxpages), c.want);
  ExtractOptions o;
  o.page_numbers = std::vector<std::size_t>{7, 2};
  EXPECT_EQ(build_page_order(*sample(), o).value(), std::vector<std::size_t>{2});
}

TEST(PageOrderTest, SequentialCollectionNumbersPagesInWalkOrder) {
  auto doc = sample();
  auto all = collect_pages(*doc, std::nullopt, 0);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  auto some = collect_pages(*doc, std::vector<std::size_t>{4, 1, 9}, 0);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].first, 1u);
  EXPECT_EQ((*some)[1].first, 4u);
  EXPECT_EQ((*some)[1].second.pageid, (*all)[4].second.pageid);
  auto limited = collect_pages(*doc, std::nullopt, 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 2u);
}

TEST(TextExtractTest, PagesInOrderEachClosedByAFormFeed) {
  auto doc = sample();
  ExtractOptions o;
  o.page_numbers = std::vector<std::size_t>{2, 0};
  auto text = extract_text_with_document(doc, o);
  ASSERT_TRUE(text) << text.error().to_string();
  ASSERT_EQ(std::count(text->begin(), text->end(), '\x0c'), 2);
  EXPECT_EQ(text->rfind("This is page 1 ", 0), 0u);
  EXPECT_NE(text->find("\x0cThis is page 3 "), std::string::npos);
  EXPECT_EQ(text->back(), '\x0c');

  o.page_numbers = std::vector<std::size_t>{};
  EXPECT_EQ(*extract_text_with_document(doc, o), "");

  // Each page is laid out alone: the whole text is the pages' texts joined.
  std::string joined;
  for (std::size_t i = 0; i < 5; ++i) {
    o.page_numbers = std::vector<std::size_t>{i};
    joined += *extract_text_with_document(doc, o);
  }
  o.page_numbers.reset();
  EXPECT_EQ(*extract_text_with_document(doc, o), joined);
}

// extract_text lays pages out without layout objects and writes them on the workers; its bytes
// must equal those of the layout objects of the same pages written by one converter on the
// calling thread, on every corpus file and fixture, with and without the reading-order
// hierarchy and with vertical lines detected.
TEST(TextExtractTest, TextRoadMatchesLayoutObjectsWrittenByTheConverter) {
  std::vector<std::filesystem::path> files;
  for (const auto& root : {testing_support::shared_corpus_dir(),
                           std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/fixtures"}) {
    if (!std::filesystem::is_directory(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  LAParams flat;
  flat.boxes_flow.reset();
  LAParams vertical;
  vertical.detect_vertical = true;
  vertical.boxes_flow = -0.5;
  std::size_t compared = 0;
  for (const auto& f : files) {
    auto doc = PDFDocument::new_from_mmap_with_cache(f, "", 1024);
    if (!doc) continue;  // encrypted with a password, or not a PDF at all
    for (const LAParams& p : {LAParams{}, flat, vertical}) {
      ByteBuffer one;
      auto objects = extract_text_to_fp_from_doc_inner(*doc, &one, std::nullopt, 0, true, p);
      ExtractOptions o;
      o.laparams = p;
      auto text = extract_text_with_document(*doc, o);
      if (!objects) {
        EXPECT_FALSE(text) << f;
        continue;
      }
      if (!text) continue;  // text that is not UTF-8 fails the call on this road only
      EXPECT_EQ(*text, one.bytes()) << f;
      ++compared;
    }
  }
  EXPECT_GT(compared, 30u);
}

TEST(TextExtractTest, LayoutPagesNumbersPagesFromOne) {
  auto results = layout_text_pages(sample(), std::vector<std::size_t>{3}, 0, true, LAParams{},
                                   false);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].first, 3u);
  ASSERT_TRUE((*results)[0].second);
  EXPECT_EQ((*results)[0].second->pageid, 4);
}

TEST(TextExtractTest, IdleWorkersAreWokenForBatchesOfPagesNotEachPage) {
  // Pages of one line: the walk builds a page in about the time a worker lays one out, so a
  // worker woken for each page would lay it out, find nothing and sleep again, page after page.
  constexpr std::size_t kPages = 3000;
  madeonce::Doc d;
  const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                           ">> >> >>";
  for (std::size_t i = 0; i < kPages; ++i)
    d.page(font, "BT /F1 12 Tf 72 720 Td (line " + std::to_string(i + 1) + ") Tj ET");
  auto doc = PDFDocument::new_from_bytes_with_cache(PdfBytes::copy_of(d.finish()), "", 1024);
  ASSERT_TRUE(doc) << doc.error().to_string();
  const std::uint64_t before = made_count(MadeKind::PageHandOff);
  auto text = extract_text_with_document(*doc, ExtractOptions{});
  const std::uint64_t hand_offs = made_count(MadeKind::PageHandOff) - before;
  ASSERT_TRUE(text) << text.error().to_string();
  // Nothing waits for a wake that never comes: every page is there, in order.
  ASSERT_EQ(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\x0c')), kPages);
  EXPECT_EQ(text->rfind("line 1\n", 0), 0u);
  EXPECT_NE(text->find("\x0cline 3000\n"), std::string::npos);
  if (default_thread_count() > 1) {
    EXPECT_LE(hand_offs, kPages / 2) << default_thread_count();
  }
}

TEST(TextExtractTest, Utf8Errors) {
  EXPECT_EQ(utf8_error("plain ascii, é, 中, 😀"), std::nullopt);
  EXPECT_EQ(utf8_error("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_error("a\xc3"), "incomplete utf-8 byte sequence from index 1");
  EXPECT_EQ(utf8_error("\xe4\xb8x"), "invalid utf-8 sequence of 2 bytes from index 0");
  EXPECT_EQ(utf8_error("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  EXPECT_EQ(utf8_error("\xc0\xaf"), "invalid utf-8 sequence of 1 bytes from index 0");  // overlong
  EXPECT_EQ(utf8_error("\xf4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace quarnel
