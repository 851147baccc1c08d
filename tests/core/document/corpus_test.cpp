// Every file of the structure and damaged corpora opens and lists its pages with the boxes and
// rotation that poppler's pdfinfo reports for them.
#include <gtest/gtest.h>

#include "doc_test_util.hpp"
#include "document/page.hpp"
#include "document/page_index.hpp"

namespace quarnel::test {
namespace {

struct CorpusCase {
  const char* file;
  std::size_t pages;
  PageBox box;  // every page of these files has the same media box and rotation 0
};

const CorpusCase kCases[] = {
    {"structure/pdf20-incremental-save.pdf", 1, {0, 0, 612, 396}},
    {"structure/pdf20-offset-start.pdf", 1, {0, 0, 612, 396}},  // offsets count from the header
    {"structure/pdfjs-linearized-3-pages.pdf", 3, {0, 0, 612, 792}},
    {"structure/pdfjs-page-labels.pdf", 11, {0, 0, 612, 792}},
    {"structure/qpdf-hybrid-xref.pdf", 30, {0, 0, 612, 792}},
    {"structure/qpdf-incremental-3-revisions.pdf", 1, {0, 0, 612, 792}},
    {"structure/qpdf-page-labels.pdf", 11, {0, 0, 612, 792}},
    {"structure/qpdf-xref-stream-objstm.pdf", 1, {0, 0, 612, 792}},
    {"structure/sample-pdflatex-objstm.pdf", 4, {0, 0, 595.276, 841.89}},
    {"damaged/pdfjs-junk-before-header-no-startxref-value.pdf", 1, {0, 0, 400, 50}},
    {"damaged/pdfjs-no-header.pdf", 1, {0, 0, 200, 50}},
    {"damaged/pdfjs-no-xref-no-startxref.pdf", 1, {0, 0, 500, 300}},
    // The only page is a direct dictionary without a type: no tool finds a page in it.
    {"damaged/pdfjs-truncated-header-inline-pages.pdf", 0, {}},
    {"damaged/pdfjs-wrong-xref-offsets.pdf", 1, {0, 0, 200, 200}},
    {"damaged/pdfjs-xref-keyword-missing.pdf", 1, {0, 0, 200, 50}},
    {"damaged/qpdf-malformed-xref-entries.pdf", 1, {0, 0, 612, 792}},
    {"damaged/qpdf-startxref-garbled.pdf", 1, {0, 0, 612, 792}},
};

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, OpensAndListsPages) {
  const CorpusCase& c = GetParam();
  auto path = corpus_dir() / c.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
  auto doc = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  ASSERT_TRUE(doc) << c.file << ": " << doc.error().to_string();
  std::size_t n = 0;
  auto it = PDFPage::create_pages(**doc);
  while (auto page = it.next()) {
    ASSERT_TRUE(*page) << c.file << " page " << n << ": " << page->error().to_string();
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((**page).mediabox->at(k), c.box[k], 0.01) << c.file;
    EXPECT_EQ((**page).rotate, 0);
    ++n;
  }
  EXPECT_EQ(n, c.pages) << c.file;
  EXPECT_EQ((*doc)->page_index().len(), c.pages) << c.file;
  for (std::size_t i = 0; i < c.pages; ++i) {
    auto page = (*doc)->get_page_cached(i);
    ASSERT_TRUE(page) << c.file << ": " << page.error().to_string();
    if ((**page).attrs.contains("Contents")) {  // decodes to something wherever there is content
      EXPECT_FALSE(PDFPage::get_contents(**page, **doc).empty()) << c.file << " page " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusTest, ::testing::ValuesIn(kCases));

TEST(CorpusEncrypted, EncryptedFileWithEmptyUserPasswordOpens) {
  auto path = corpus_dir() / "damaged/qpdf-leading-junk.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
  auto doc = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  ASSERT_TRUE(doc) << doc.error().to_string();
  EXPECT_NE((*doc)->security_handler(), nullptr);
  auto page = (*doc)->get_page_cached(0);
  ASSERT_TRUE(page);
  std::string content;
  for (const auto& stream : PDFPage::get_contents(**page, **doc)) content.append(stream.begin(), stream.end());
  EXPECT_NE(content.find("Potato 0"), std::string::npos);
}

TEST(CorpusTruncated, ObjectStreamFileCutNearItsEnd) {
  // pdfTeX keeps the catalog, the page tree and every page inside one object stream, and the
  // trailer only in the final cross-reference stream. Cut anywhere in that last stream, the
  // rebuilt file has no trailer, so the catalog has to be found among the objects.
  auto path = corpus_dir() / "structure/sample-pdflatex-objstm.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present: " << path;
  const std::string whole = read_file(path);
  const std::size_t xref_stream = whole.rfind("22 0 obj");
  ASSERT_NE(xref_stream, std::string::npos);
  const std::size_t objstm = whole.rfind("5 0 obj", xref_stream);
  ASSERT_NE(objstm, std::string::npos);
  struct Cut {
    std::size_t length;
    std::size_t pages;  // the object stream survives whole, or not at all
  };
  const Cut cuts[] = {
      {whole.size() - 20, 4},        // startxref gone
      {whole.size() * 99 / 100, 4},  // inside the cross-reference stream
      {xref_stream, 4},              // the cross-reference stream gone entirely
      {whole.size() * 95 / 100, 0},  // the object stream with every page gone too
      {whole.size() * 90 / 100, 0},
      {objstm + 300, 0},  // the object stream's data cut short
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.length);
    auto doc = open_bytes(whole.substr(0, c.length));
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ((*doc)->page_index().len(), c.pages);
    std::size_t n = 0;
    auto it = PDFPage::create_pages(**doc);
    while (auto page = it.next()) {
      if (*page) ++n;
    }
    EXPECT_EQ(n, c.pages);
    if (c.pages == 0) continue;
    auto page = (*doc)->get_page_cached(0);
    ASSERT_TRUE(page) << page.error().to_string();
    std::string content;
    for (const auto& stream : PDFPage::get_contents(**page, **doc))
      content.append(stream.begin(), stream.end());
    EXPECT_NE(content.find("[(Hello,)"), std::string::npos);
    // The page's font, itself inside the object stream, resolves too.
    const PDFObject* fonts = (**page).resources.get("Font");
    ASSERT_NE(fonts, nullptr);
    auto font_dict = (*doc)->resolve(*fonts);
    ASSERT_TRUE(font_dict && font_dict->if_dict());
    const PDFObject* f29 = font_dict->if_dict()->get("F29");
    ASSERT_NE(f29, nullptr);
    auto font = (*doc)->resolve(*f29);
    ASSERT_TRUE(font && font->if_dict());
    const PDFObject* base = font->if_dict()->get("BaseFont");
    ASSERT_TRUE(base && base->if_name());
    EXPECT_EQ(*base->if_name(), "IYCZZB+CMR10");
  }
}

}  // namespace
}  // namespace quarnel::test
