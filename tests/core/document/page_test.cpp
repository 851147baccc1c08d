// The page tree walk, inheritance, page attributes, the page index and the page cache.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "doc_test_util.hpp"
#include "document/page.hpp"
#include "document/page_index.hpp"
#include "limits.hpp"

namespace quarnel::test {
namespace {

// A document from object bodies; object 1 is the catalog.
std::shared_ptr<PDFDocument> doc_of(const std::vector<std::pair<std::uint32_t, std::string>>& objects) {
  PdfWriter w;
  for (const auto& [id, body] : objects) w.obj(id, body);
  auto doc = open_bytes(w.finish("/Root 1 0 R"));
  EXPECT_TRUE(doc) << doc.error().to_string();
  return *doc;
}

// pageid, or -1 for an error, of every page the iterator yields.
std::vector<long> walk(const PDFDocument& doc, std::vector<Result<PDFPage>>* pages = nullptr) {
  std::vector<long> ids;
  auto it = PDFPage::create_pages(doc);
  while (auto page = it.next()) {
    ids.push_back(*page ? static_cast<long>((**page).pageid) : -1);
    if (pages) pages->push_back(std::move(*page));
  }
  return ids;
}

TEST(PageTree, InheritanceAndOrder) {
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 3 0 R 6 0 R 4 5 0 R] /Count 4 /MediaBox [0 0 612 792] /Rotate 90 >>"},
      {3, "<< /Type /Page >>"},
      {4, "<< /Type /Page /MediaBox [0 0 100 200] /Rotate 0 >>"},
      {5, "<< /type /Page >>"},  // lower-case key: the tree walk still finds it
      {6, "<< /Type /Pages /Kids [2 0 R 7 0 R] >>"},  // lists its own parent: the cycle is cut
      {7, "<< /Type /Page /CropBox [0 0 0] /UserUnit 2 >>"},
  });
  std::vector<Result<PDFPage>> pages;
  EXPECT_EQ(walk(*doc, &pages), (std::vector<long>{3, 7, 4, 5}));  // 3 once, 4 read from an integer kid
  EXPECT_EQ(*pages[0]->mediabox, (PageBox{0, 0, 612, 792}));
  EXPECT_EQ(pages[0]->rotate, 90);
  EXPECT_EQ(*pages[1]->cropbox, *pages[1]->mediabox);  // a three-number CropBox falls back
  EXPECT_EQ(pages[1]->user_unit, 2.0);
  EXPECT_FALSE(pages[1]->bleedbox);
  EXPECT_EQ(*pages[2]->mediabox, (PageBox{0, 0, 100, 200}));
  EXPECT_EQ(pages[2]->rotate, 0);
  EXPECT_EQ(doc->page_index().len(), 4u);
  EXPECT_EQ(doc->page_count(), 4u);
}

// A walk stopped by its cancel token ends with "cancelled", never as if the tree ended there,
// and an index whose build was stopped is not kept: the next caller builds it whole. Both roads:
// the tree, and the object scan when the tree yields nothing.
TEST(PageTree, CancelledWalkKeepsNothing) {
  const std::vector<std::pair<const char*, std::vector<std::pair<std::uint32_t, std::string>>>>
      cases = {
          {"tree",
           {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
            {3, "<< /Type /Page >>"},
            {4, "<< /Type /Page >>"}}},
          {"scan",
           {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Kids [3 0 R] >>"},
            {3, "<< /Type /Page >>"},
            {4, "<< /Type /Page >>"}}},
      };
  for (const auto& [what, objects] : cases) {
    SCOPED_TRACE(what);
    auto doc = doc_of(objects);
    CancelToken stop;
    stop.request();
    auto it = PDFPage::create_pages(*doc, &stop);
    auto first = it.next();
    ASSERT_TRUE(first && !*first);
    EXPECT_TRUE(first->error().is_cancelled());
    EXPECT_FALSE(it.next());
    auto index = doc->page_index(&stop);
    ASSERT_FALSE(index);
    EXPECT_TRUE(index.error().is_cancelled());
    EXPECT_FALSE(doc->page_index_ready());
    EXPECT_FALSE(doc->page_mediaboxes(&stop));
    EXPECT_EQ(doc->page_index().len(), 2u);
    EXPECT_EQ(doc->page_mediaboxes().value().size(), 2u);
  }
}

// A caller that finds another thread building the index waits for it, and stops waiting once
// its own token is set; the build goes on and is kept whole. The builder is held inside its walk
// (its token's poll) until the waiting caller has given up.
TEST(PageTree, WaitForAnotherThreadsIndexStopsWhenCancelled) {
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
      {3, "<< /Type /Page >>"},
      {4, "<< /Type /Page >>"},
  });
  struct Handshake {
    std::mutex mu;
    std::condition_variable cv;
    bool building = false;
    bool waiter_done = false;
  } hs;
  auto hold_builder = [](void* context) {
    auto* h = static_cast<Handshake*>(context);
    std::unique_lock lock(h->mu);
    if (h->building) return;
    h->building = true;
    h->cv.notify_all();
    // Bounded, so that a waiter that never gives up fails the test instead of hanging it.
    h->cv.wait_for(lock, std::chrono::seconds(5), [h] { return h->waiter_done; });
  };
  Result<const PageIndex*> built = fail(PdfError::cancelled());
  std::thread builder([&] {
    CancelToken token;
    token.set_poll(hold_builder, &hs, std::chrono::milliseconds(0));
    built = doc->page_index(&token);
  });
  {
    std::unique_lock lock(hs.mu);
    hs.cv.wait(lock, [&] { return hs.building; });
  }
  CancelToken stop;
  stop.request();
  auto waited = doc->page_index(&stop);
  {
    std::lock_guard lock(hs.mu);
    hs.waiter_done = true;
  }
  hs.cv.notify_all();
  builder.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is_cancelled());
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->len(), 2u);
  EXPECT_TRUE(doc->page_index_ready());
}

TEST(PageTree, ObjectScanWhenTheTreeYieldsNothing) {
  // An intermediate node without a type hides every page below it; the scan then finds the
  // /Type /Page dictionaries in object-number order, without inheritance and without the
  // lower-case key.
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 1 1] >>"},
      {3, "<< /Kids [6 0 R 5 0 R 4 0 R] >>"},
      {4, "<< /Type /Page /Parent 3 0 R >>"},
      {5, "<< /type /Page /MediaBox [0 0 5 5] >>"},
      {6, "<< /Type /Page /MediaBox [0 0 6 6] >>"},
  });
  std::vector<Result<PDFPage>> pages;
  EXPECT_EQ(walk(*doc, &pages), (std::vector<long>{4, 6}));
  EXPECT_EQ(*pages[0]->mediabox, kDefaultMediaBox);  // page 4 has no MediaBox of its own
  EXPECT_EQ(doc->page_index().len(), 2u);
  EXPECT_EQ(doc->page_mediaboxes().value(), (std::vector<PageBox>{kDefaultMediaBox, {0, 0, 6, 6}}));
  // A catalog whose Pages is a direct dictionary goes straight to the scan.
  auto direct = doc_of({{1, "<< /Type /Catalog /Pages << /Kids [2 0 R] >> >>"}, {2, "<< /Type /Page /MediaBox [0 0 2 2] >>"}});
  EXPECT_EQ(walk(*direct), (std::vector<long>{2}));
}

TEST(PageTree, PageAttributes) {
  struct Case {
    const char* entries;
    std::int64_t rotate;
    double user_unit;
    double width;
  };
  // A box that cannot be used counts as absent: with nothing to inherit, US Letter.
  const Case cases[] = {
      {"/MediaBox [0 0 612.5 792] /Rotate -90", 270, 1.0, 612.5},
      {"/MediaBox [0 0 612 792] /Rotate -450", 270, 1.0, 612},  // Euclidean remainder
      {"/MediaBox [0 0 612 792] /Rotate 450", 90, 1.0, 612},
      {"/MediaBox [0 0 612 792] /Rotate 45", 45, 1.0, 612},
      {"/MediaBox [0 0 612 792] /Rotate 90.0", 0, 1.0, 612},  // a real is ignored
      {"/MediaBox [0 0 612 792] /Rotate -9223372036854775808", 352, 1.0, 612},
      {"/MediaBox [0 0 612 792] /UserUnit /Foo", 0, 1.0, 612},
      {"/MediaBox [0 0 612 792] /UserUnit 2.5", 0, 2.5, 612},
      {"/MediaBox [0 0 300]", 0, 1.0, 612},
      {"/MediaBox [0 0 300 400 1]", 0, 1.0, 612},
      {"/MediaBox [0 0 300 9 0 R]", 0, 1.0, 612},
      {"/MediaBox 9 0 R", 0, 1.0, 7},  // an indirect box array is resolved
      {"/Rotate 90", 90, 1.0, 612},
      {"", 0, 1.0, 612},
  };
  for (const Case& c : cases) {
    auto doc = doc_of({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                       {3, std::string("<< /Type /Page ") + c.entries + " >>"},
                       {9, "[0 0 7 7]"}});
    auto page = PDFPage::get_page_by_index(*doc, 0);
    ASSERT_TRUE(page.has_value()) << c.entries << ": " << page.error().to_string();
    EXPECT_EQ(page->rotate, c.rotate) << c.entries;
    EXPECT_EQ(page->user_unit, c.user_unit) << c.entries;
    EXPECT_EQ((*page->mediabox)[2], c.width) << c.entries;
    EXPECT_EQ(*page->cropbox, *page->mediabox) << c.entries;
    EXPECT_EQ(doc->page_mediaboxes().value(), std::vector<PageBox>{*page->mediabox}) << c.entries;
  }
}

// Every way of listing pages sees the same pages with the same boxes: the iterator, the index
// (and so the roads), and the index's media boxes.
TEST(PageTree, EveryListAgreesOnPagesAndBoxes) {
  const PageBox letter = kDefaultMediaBox;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    std::vector<long> ids;
    std::vector<PageBox> boxes;
  };
  const Case cases[] = {
      {"an unusable own box yields to the nearest usable one above it",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 50 50] >>"},
        {3, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /MediaBox (none) >>"},
        {4, "<< /Type /Page /MediaBox 5 >>"},
        {5, "<< /Type /Page >>"},
        {6, "<< /Type /Page /MediaBox [1 2 3 4] >>"}},
       {4, 5, 6},
       {{0, 0, 50, 50}, {0, 0, 50, 50}, {1, 2, 3, 4}}},
      {"no box anywhere on the middle page",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
        {3, "<< /Type /Page /MediaBox [0 0 10 10] >>"},
        {4, "<< /Type /Page >>"},
        {5, "<< /Type /Page /MediaBox [0 0 30 30] >>"}},
       {3, 4, 5},
       {{0, 0, 10, 10}, letter, {0, 0, 30, 30}}},
      {"a page found by the scan with an unreadable value",
       {{1, "<< /Type /Catalog >>"},
        {2, "<< /Type /Page /MediaBox [0 0 20 20] /Rotate 99999999999999999999 >>"}},
       {2},
       {{0, 0, 20, 20}}},
      // A /Type given by reference, through a chain of them: read so by the walk, the index
      // and the scan alike. A cycle of references gives no type.
      {"/Type by reference in the tree",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type 8 0 R /Kids [3 0 R 4 0 R 6 0 R] /MediaBox [0 0 50 50] >>"},
        {3, "<< /Type 9 0 R >>"},
        {4, "<< /Type 8 0 R /Kids [5 0 R] /MediaBox [0 0 40 40] >>"},
        {5, "<< /Type 10 0 R >>"},
        {6, "<< /Type 11 0 R /MediaBox [0 0 60 60] >>"},
        {8, "/Pages"}, {9, "/Page"}, {10, "9 0 R"}, {11, "12 0 R"}, {12, "11 0 R"}},
       {3, 5},
       {{0, 0, 50, 50}, {0, 0, 40, 40}}},
      {"/Type by reference for the scan",
       {{1, "<< /Type /Catalog >>"},
        {2, "<< /Type 6 0 R /MediaBox [0 0 20 20] >>"},
        {3, "<< /Type 5 0 R >>"},
        {4, "<< /Type 7 0 R >>"},
        {5, "6 0 R"}, {6, "/Page"}, {7, "8 0 R"}, {8, "7 0 R"}},
       {2, 3},
       {{0, 0, 20, 20}, letter}},
      {"a page in the tree with an unreadable value and no box",
       {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Rotate 99999999999999999999 >>"}},
       {3},
       {letter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = doc_of(c.objects);
    std::vector<Result<PDFPage>> pages;
    EXPECT_EQ(walk(*doc, &pages), c.ids);
    ASSERT_EQ(doc->page_index().len(), c.ids.size());
    EXPECT_EQ(doc->page_mediaboxes().value(), c.boxes);
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(*pages[i]->mediabox, c.boxes[i]);
      auto indexed = doc->get_page_cached(i);
      ASSERT_TRUE(indexed);
      EXPECT_EQ((*indexed)->pageid, static_cast<std::uint32_t>(c.ids[i]));
      EXPECT_EQ(*(*indexed)->mediabox, c.boxes[i]);
    }
  }
}

TEST(PageTree, ContentsAndResources) {
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Resources 9 0 R /MediaBox [0 0 1 1] >>"},
      {3, "<< /Type /Page /Contents [6 0 R 7 0 R 8 0 R] >>"},
      {4, "<< /Type /Page /Contents 7 0 R /Resources 5 >>"},
      {7, "<< /Length 5 >>\nstream\nq 1 w\nendstream"},
      {8, "(not a stream)"},
      {9, "<< /Font << >> >>"},
  });
  auto p0 = doc->get_page_cached(0).value();
  auto contents = PDFPage::get_contents(*p0, *doc);
  ASSERT_EQ(contents.size(), 1u);  // 6 is missing, 8 is no stream
  EXPECT_EQ(text_of(contents[0]), "q 1 w");
  EXPECT_TRUE(p0->resources.contains("Font"));
  auto p1 = doc->get_page_cached(1).value();
  EXPECT_TRUE(p1->resources.empty());  // its own Resources (an integer) wins and is unusable
  EXPECT_EQ(PDFPage::get_contents(*p1, *doc).size(), 1u);
}

// Keys after inheritance, in the order for_each_attr gives them, with "*" on inherited ones.
std::vector<std::string> attr_keys(const PDFPage& page) {
  std::vector<std::string> keys;
  page.for_each_attr([&](std::string_view key, const PDFPage::Attr& a) {
    keys.push_back(std::string(key) + (a.node != nullptr ? "*" : ""));
  });
  return keys;
}

TEST(PageTree, InheritedValuesAreSharedNotCopied) {
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R /Rotate 180 /CropBox [0 0 5 5] >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Resources << /Font << /F1 9 0 R >> >> "
          "/MediaBox [0 0 612 792] /Rotate 90 >>"},
      {3, "<< /Type /Page /Contents 7 0 R >>"},
      {6, "<< /Type /Pages /Kids [4 0 R 5 0 R] /MediaBox [0 0 10 20] >>"},
      {4, "<< /Type /Page /A 1 /Zz 2 >>"},
      {5, "<< /Type /Page /Resources << /Font << >> >> /Rotate 270 /CropBox 8 >>"},
      {9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  });
  std::vector<Result<PDFPage>> pages;
  ASSERT_EQ(walk(*doc, &pages), (std::vector<long>{3, 4, 5}));
  const PDFPage& p3 = *pages[0];
  const PDFPage& p4 = *pages[1];
  const PDFPage& p5 = *pages[2];
  // Nothing inherited is written into the page's own dictionary.
  EXPECT_FALSE(p3.attrs.contains("Resources"));
  EXPECT_FALSE(p4.attrs.contains("MediaBox"));
  // The nearest node wins, the catalog's values come last, the page's own always win.
  EXPECT_EQ(attr_keys(p3), (std::vector<std::string>{"Contents", "CropBox*", "MediaBox*",
                                                     "Resources*", "Rotate*", "Type"}));
  EXPECT_EQ(attr_keys(p4), (std::vector<std::string>{"A", "CropBox*", "MediaBox*", "Resources*",
                                                     "Rotate*", "Type", "Zz"}));
  EXPECT_EQ(attr_keys(p5), (std::vector<std::string>{"CropBox", "MediaBox*", "Resources",
                                                     "Rotate", "Type"}));
  EXPECT_EQ(*p3.mediabox, (PageBox{0, 0, 612, 792}));
  EXPECT_EQ(*p4.mediabox, (PageBox{0, 0, 10, 20}));
  EXPECT_EQ(*p3.cropbox, (PageBox{0, 0, 5, 5}));
  EXPECT_EQ(*p5.cropbox, *p5.mediabox);  // its own unusable CropBox wins over the catalog's
  EXPECT_EQ(p3.rotate, 90);
  EXPECT_EQ(p5.rotate, 270);
  EXPECT_EQ(*p3.attr_with_source("Rotate").node->objid, 2u);
  // The catalog's node, which carries the catalog's number (the trailer's /Root).
  EXPECT_EQ(p3.attr_with_source("CropBox").node->objid, std::optional<std::uint32_t>(1));
  EXPECT_EQ(p3.attr_with_source("CropBox").node->parent, nullptr);
  EXPECT_EQ(*p4.attr_with_source("MediaBox").node->objid, 6u);
  EXPECT_EQ(p3.attr("Contents"), p3.attrs.get("Contents"));
  EXPECT_EQ(p3.attr("Parent"), nullptr);  // only the four keys are inherited
  // Pages inheriting one dictionary hold that one dictionary, also through the page index and
  // on a later walk; a page's own dictionary is its own.
  ASSERT_TRUE(p3.resources.shared());
  EXPECT_EQ(p3.resources.shared(), p4.resources.shared());
  EXPECT_EQ(p3.resources.get("Font"), p3.attr("Resources")->if_dict()->get("Font"));
  EXPECT_NE(p5.resources.shared(), p3.resources.shared());
  EXPECT_TRUE(p5.resources.get("Font")->if_dict()->empty());
  std::vector<Result<PDFPage>> again;
  walk(*doc, &again);
  EXPECT_EQ(again[1]->resources.shared(), p3.resources.shared());
  EXPECT_EQ(doc->get_page_cached(1).value()->resources.shared(), p3.resources.shared());
}

TEST(PageTree, NodeValuesAreJudgedOnceThroughReferences) {
  // Node 2 gives a box of six numbers (unusable) by reference and a rotation through two
  // references; node 6 a usable box, a null rotation (absent) and a crop box.
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /MediaBox 7 0 R /Rotate 8 0 R >>"},
      {3, "<< /Type /Page >>"},
      {6, "<< /Type /Pages /Kids [4 0 R 5 0 R] /MediaBox [0 0 10 20] /Rotate null "
          "/CropBox [1 1 9 9] >>"},
      {4, "<< /Type /Page /Rotate null >>"},
      {5, "<< /Type /Page /Rotate 10 0 R /CropBox [0 0 1] >>"},
      {7, "[0 0 612 792 1 2]"},
      {8, "9 0 R"},
      {9, "-90"},
      {10, "180"},
  });
  std::vector<Result<PDFPage>> pages;
  ASSERT_EQ(walk(*doc, &pages), (std::vector<long>{3, 4, 5}));
  const PDFPage& p3 = *pages[0];
  const PDFPage& p4 = *pages[1];
  const PDFPage& p5 = *pages[2];
  const InheritedNode& n6 = *p4.inherited;
  const InheritedNode& n2 = *n6.parent;
  EXPECT_FALSE(n2.mediabox_box.has_value());
  EXPECT_EQ(n2.rotation, std::optional<std::int64_t>(270));
  EXPECT_EQ(n6.mediabox_box, std::optional<PageBox>(PageBox{0, 0, 10, 20}));
  EXPECT_FALSE(n6.rotation.has_value());
  EXPECT_EQ(n6.cropbox_box, std::optional<PageBox>(PageBox{1, 1, 9, 9}));
  EXPECT_EQ(*p3.mediabox, kDefaultMediaBox);
  EXPECT_EQ(p3.rotate, 270);
  // A null rotation of the page and of its node count as absent: the root's applies.
  EXPECT_EQ(p4.rotate, 270);
  EXPECT_EQ(*p4.cropbox, (PageBox{1, 1, 9, 9}));
  EXPECT_EQ(p5.rotate, 180);
  EXPECT_EQ(*p5.cropbox, *p5.mediabox);  // its own unusable crop box still wins
}

TEST(PageIndex, CountDiffersAndErrors) {
  auto doc = doc_of({
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 10 /MediaBox [0 0 1 1] >>"},
      {3, "<< /Type /Page >>"},
      {4, "<< /Type /Page /MediaBox [0 0 4 4] >>"},
      {5, "<< /Type /Page /MediaBox /None >>"},
  });
  EXPECT_EQ(doc->page_count(), 10u);
  EXPECT_EQ(doc->page_index().len(), 3u);
  EXPECT_EQ(doc->get_page_cached(3).error().kind(), PdfError::Kind::InvalidArgument);
  EXPECT_EQ(doc->get_page_cached(3).error().text(), "page index out of range");
  EXPECT_FALSE(doc->get_cached_page(3));  // a failure stores nothing
  // Page 3 inherits the node's box; page 5's own box is unusable and yields to it.
  EXPECT_EQ(doc->page_mediaboxes().value(),
            (std::vector<PageBox>{{0, 0, 1, 1}, {0, 0, 4, 4}, {0, 0, 1, 1}}));
}

TEST(PageCache, SixtyFourMostRecentPages) {
  auto doc = doc_of({{1, "<< /Type /Catalog >>"}});
  auto page = [](std::uint32_t id) {
    auto p = std::make_shared<PDFPage>();
    p->pageid = id;
    return std::shared_ptr<const PDFPage>(p);
  };
  for (std::uint32_t i = 0; i <= 64; ++i) doc->cache_page(i, page(i));
  EXPECT_FALSE(doc->get_cached_page(0));
  EXPECT_TRUE(doc->get_cached_page(1));  // now the most recent
  doc->cache_page(65, page(65));
  EXPECT_FALSE(doc->get_cached_page(2));
  EXPECT_TRUE(doc->get_cached_page(1));
  doc->cache_page(1, page(100));  // replacing an entry
  EXPECT_EQ((*doc->get_cached_page(1))->pageid, 100u);
}

TEST(PageTree, DeepTreeIsBounded) {
  // A chain of 100,000 nested "Pages" nodes with a page at the bottom.
  constexpr std::uint32_t kDepth = 100000;
  std::vector<std::pair<std::uint32_t, std::string>> objs = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (std::uint32_t i = 2; i < kDepth; ++i)
    objs.emplace_back(i, "<< /Type /Pages /Kids [" + std::to_string(i + 1) + " 0 R] /MediaBox [0 0 1 1] >>");
  objs.emplace_back(kDepth, "<< /Type /Page >>");
  auto doc = doc_of(objs);
  // The walk stops descending at the depth limit, so the tree yields nothing and the object scan
  // finds the page (without inherited attributes, so with the default box).
  std::vector<Result<PDFPage>> pages;
  EXPECT_EQ(walk(*doc, &pages), (std::vector<long>{kDepth}));
  EXPECT_EQ(*pages[0]->mediabox, kDefaultMediaBox);
  EXPECT_EQ(doc->page_index().len(), 1u);
}


// A damaged file (its cross-reference rebuilt) in which no page is found, as the page roads
// decide it; asked before and after the page index is built, which must agree.
TEST(PageIndexTest, DamagedWithoutPages) {
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string empty_tree = "<< /Type /Pages /Kids [] /Count 0 >>";
  const std::string one_kid = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> objects;
    // nullopt: no cross-reference table at all (the file was cut before it).
    std::optional<std::string> trailer;
    bool expected;
  };
  const std::vector<Case> cases = {
      // A sound file with an empty page tree is an empty document, not a damaged one.
      {"sound, empty tree", {{1, catalog}, {2, empty_tree}}, "/Root 1 0 R", false},
      {"sound, one page", {{1, catalog}, {2, one_kid}, {3, page}}, "/Root 1 0 R", false},
      // Cut before the table: the rebuild scan ran, and the tree is empty.
      {"rebuilt, empty tree", {{1, catalog}, {2, empty_tree}}, std::nullopt, true},
      {"rebuilt, one page", {{1, catalog}, {2, one_kid}, {3, page}}, std::nullopt, false},
      // The tree is gone but the scan of the objects still finds the page.
      {"rebuilt, loose page", {{3, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}, std::nullopt,
       false},
      {"rebuilt, no page object", {{4, "<< /Type /Font /Subtype /Type1 >>"}}, std::nullopt, true},
      // The table reads, but its trailer names no catalog: scanned too.
      {"unreachable catalog", {{4, "<< /Type /Font /Subtype /Type1 >>"}}, "/Root 9 0 R", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfWriter w;
    for (const auto& [id, body] : c.objects) w.obj(id, body);
    const std::string bytes = c.trailer ? w.finish(*c.trailer) : w.bytes();
    auto doc = open_bytes(bytes);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ((*doc)->xref_rebuilt(), !c.trailer || c.expected);
    EXPECT_EQ((*doc)->damaged_without_pages(), c.expected);
    const bool has_pages = (*doc)->page_index().len() > 0;
    EXPECT_EQ(c.expected, (*doc)->xref_rebuilt() && !has_pages);
    EXPECT_EQ((*doc)->damaged_without_pages(), c.expected);
    // Its objects stay readable.
    EXPECT_TRUE((*doc)->getobj(c.objects.front().first));
  }
}

}  // namespace
}  // namespace quarnel::test
