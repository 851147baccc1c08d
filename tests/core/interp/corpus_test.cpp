// Real files through the document, the fonts and the interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <sstream>

#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "recording_device.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Feeds the PDF files of a shared corpus through the document reader, the font factory and the
// page interpreter, and judges each run by the text lines a recording device logs. A file's pages
// are run one after another and their logs joined, so the tests count lines by how they start.
// Where the corpus manifest is absent, the fixture skips the test instead of failing it.
struct FileRun {
  std::vector<std::string> log;
  std::size_t pages = 0;
};

// Gives nullopt only when the document does not open; a page that fails later just shortens the
// run. Device, resource manager and interpreter are made anew for each page, so inline image
// numbers start again at inline0 on every page.
std::optional<FileRun> run_file(const fs::path& path, const std::string& password, std::size_t max_pages = 20) {
  auto doc = PDFDocument::new_from_mmap_with_cache(path, password, PDFDocument::kDefaultObjectCacheCapacity);
  if (!doc) return std::nullopt;
  DocumentContentSource source(*doc);
  FileRun out;
  auto pages = PDFPage::create_pages(**doc);
  while (auto page = pages.next()) {
    // The cap counts pages already run, so with max_pages 3 a fourth page is fetched but not
    // interpreted.
    if (!*page || out.pages >= max_pages) break;
    test::RecordingDevice device;
    auto mgr = PDFResourceManager::with_caching(false);
    InterpreterOptions options;
    options.font_factory = document_font_factory();
    PDFPageInterpreter<test::RecordingDevice> interp(mgr, device, std::move(options));
    interp.process_page(content_page_from(**page, doc->get()), &source);
    out.log.insert(out.log.end(), device.log.begin(), device.log.end());
    ++out.pages;
  }
  return out;
}

std::size_t count_prefix(const std::vector<std::string>& log, std::string_view prefix) {
  std::size_t n = 0;
  // Searching backwards from position 0 can only match at the start of the line, and the
  // comparison adds 0 or 1.
  for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
  return n;
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(dir_ / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not present at " << dir_;
  }
  fs::path dir_ = quarnel::testing_support::shared_corpus_dir();
};

TEST_F(Corpus, EveryFileRunsToTheEnd) {
  std::ifstream manifest(dir_ / "MANIFEST.tsv");
  std::string line;
  // The first row is read and dropped, so it is not run as a file.
  std::getline(manifest, line);
  std::size_t files = 0, pages = 0, strings = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() < 7) continue;
    auto r = run_file(dir_ / cols[0], cols[6]);
    // A file that does not open is passed over, which is why the floors after the loop matter:
    // without them a run that opened nothing would pass.
    if (!r) continue;
    ++files;
    pages += r->pages;
    strings += count_prefix(r->log, "render_string");
    // Every page opens and ends once.
    EXPECT_EQ(count_prefix(r->log, "begin_page"), r->pages) << cols[0];
    EXPECT_EQ(count_prefix(r->log, "end_page"), r->pages) << cols[0];
    EXPECT_EQ(count_prefix(r->log, "begin_figure"), count_prefix(r->log, "end_figure")) << cols[0];
  }
  EXPECT_GT(files, 20u);
  EXPECT_GT(strings, 1000u);
}

TEST_F(Corpus, InlineImagesKeepTheirDataAndExpandedKeys) {
  auto r = run_file(dir_ / "images/pdfjs-ccitt-inline-blackis1.pdf", "");
  ASSERT_TRUE(r);
  ASSERT_GE(count_prefix(r->log, "render_image inline0 "), 1u);
  for (const auto& l : r->log) {
    if (l.rfind("render_image inline0 ", 0) != 0) continue;
    EXPECT_NE(l.find("/Width "), std::string::npos) << l;
    EXPECT_NE(l.find("/Height "), std::string::npos) << l;
    EXPECT_NE(l.find("/Filter "), std::string::npos) << l;
  }
}

TEST_F(Corpus, TextPagesShowTextWithFonts) {
  auto r = run_file(dir_ / "text/pdfjs-tracemonkey-two-column.pdf", "", 3);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pages, 3u);
  EXPECT_GT(count_prefix(r->log, "render_string"), 100u);
}

TEST_F(Corpus, MarkedContentAndXObjects) {
  auto tagged = run_file(dir_ / "text/pdf20-utf8-strings.pdf", "");
  ASSERT_TRUE(tagged);
  // Checked before the balance, since equal counts would also hold for a log without tags.
  EXPECT_GT(count_prefix(tagged->log, "begin_tag"), 0u);
  EXPECT_EQ(count_prefix(tagged->log, "begin_tag"), count_prefix(tagged->log, "end_tag"));
  auto images = run_file(dir_ / "images/pdfium-jbig2-globals-symdict.pdf", "");
  ASSERT_TRUE(images);
  EXPECT_GT(count_prefix(images->log, "render_image"), 0u);
}

}  // namespace
}  // namespace quarnel
