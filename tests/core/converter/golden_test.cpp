// Converter output for small real files against committed golden files. Regenerate them with
// tests/fixtures/converters/make_golden.sh after a deliberate change of the output, and read the
// diff before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/text_extract.hpp"
#include "converter/hocr.hpp"
#include "converter/html.hpp"
#include "converter/xml.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Each row stands for three golden files, the stem with .html, .hocr and .xml added. The default
// page lets a row leave out its last field.
struct Golden {
  const char* stem;  // name of the golden files
  const char* pdf;   // under the source tree ("tests/...") or the corpus
  bool in_corpus;
  int page = -1;  // one page index, or -1 for all pages
};

// The last row picks index 1, the second page, and the others run through every page. A new row
// needs its golden files written in update mode before it can pass.
const Golden kGoldens[] = {
    {"sample", "tests/fixtures/sample/sample.pdf", false},
    {"hostile-names", "tests/fixtures/converters/hostile-names.pdf", false},
    {"hebrew", "text/pdfium-hebrew-simple-truetype.pdf", true},
    {"vertical", "text/pdfjs-vertical-identity-v.pdf", true},
    {"inline-image", "images/sample-inline-image.pdf", true},
    {"chart", "tables/tabula-partially-ruled-tables.pdf", true, 1},  // the bar chart
};

fs::path golden_dir() { return fs::path(QUARNEL_SOURCE_DIR) / "tests/fixtures/converters"; }

// A missing file gives an empty string and no error, so the caller asserts that the file exists
// first. Binary mode on both the read and the write keeps line ends unchanged, which a comparison
// byte for byte relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outputs {
  std::string html, hocr, xml;
};

// Lays the document out once and feeds the same pages to all three converters. Errors use
// ADD_FAILURE and an empty result, because the ASSERT macros only work in functions that return
// void.
Outputs convert(const fs::path& pdf, int page_index) {
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  if (!doc) {
    ADD_FAILURE() << pdf << ": " << doc.error().to_string();
    return {};
  }
  std::optional<std::vector<std::size_t>> selection;
  // Without a page index the selection stays empty, which asks for all pages.
  if (page_index >= 0) selection = std::vector<std::size_t>{static_cast<std::size_t>(page_index)};
  auto pages = layout_text_pages(*doc, selection, 0, true, LAParams{}, false);
  if (!pages) {
    ADD_FAILURE() << pdf << ": " << pages.error().to_string();
    return {};
  }
  ByteBuffer html, hocr, xml;
  HTMLConverter<ByteBuffer*> h(&html, "utf-8", 1, std::nullopt);
  HOCRConverter<ByteBuffer*> o(&hocr, "utf-8", 1, std::nullopt);
  XMLConverter<ByteBuffer*> x(&xml, "utf-8", 1, std::nullopt);
  for (auto& [index, page] : *pages) {
    // A page that failed marks the test as failed, but the pages after it are still converted.
    if (!page) {
      ADD_FAILURE() << pdf << " page " << index << ": " << page.error().to_string();
      continue;
    }
    h.receive_layout(*page);
    o.receive_layout(*page);
    // The page is moved only into the last converter. Moving it earlier would leave the others a
    // moved-from page.
    x.receive_layout(std::move(*page));
  }
  // The closing markup is written here, so close() has to come before the buffers are taken.
  h.close();
  o.close();
  x.close();
  return {html.take(), hocr.take(), xml.take()};
}

TEST(ConverterGoldenTest, OutputsMatchByteForByte) {
  // Being set is enough: even an empty value turns update mode on.
  const bool update = std::getenv("QUARNEL_UPDATE_GOLDEN") != nullptr;
  const fs::path corpus = quarnel::testing_support::shared_corpus_dir();
  int checked = 0;
  for (const Golden& g : kGoldens) {
    fs::path pdf = g.in_corpus ? corpus / g.pdf : fs::path(QUARNEL_SOURCE_DIR) / g.pdf;
    // A row left out here is not counted, so the test ends as skipped and not as passed.
    if (g.in_corpus && !fs::exists(pdf)) continue;  // a clone without the shared corpus
    Outputs out = convert(pdf, g.page);
    const std::pair<const char*, const std::string*> files[] = {
        {".html", &out.html}, {".hocr", &out.hocr}, {".xml", &out.xml}};
    for (const auto& [ext, bytes] : files) {
      fs::path golden = golden_dir() / (std::string(g.stem) + ext);
      // Update mode overwrites the golden file and compares nothing, yet the row still counts as
      // checked.
      if (update) {
        std::ofstream(golden, std::ios::binary) << *bytes;
        continue;
      }
      // A missing golden file ends the whole test, while a differing one lets the remaining files
      // be compared.
      ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run make_golden.sh";
      // Comparing inside EXPECT_TRUE keeps the two whole files out of the failure message.
      EXPECT_TRUE(read_file(golden) == *bytes) << golden << " differs";
    }
    ++checked;
  }
  if (checked < static_cast<int>(std::size(kGoldens))) {
    GTEST_SKIP() << "corpus absent at " << corpus << ": only the fixtures were checked";
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Not a check: writes the HTML and hOCR of one page for scripts/render_markup.sh, when
// QUARNEL_DUMP_PDF names a file (QUARNEL_DUMP_PAGE: 0-based index, QUARNEL_DUMP_DIR: output).
TEST(ConverterGoldenTest, DumpOnePageForRendering) {
  const char* pdf = std::getenv("QUARNEL_DUMP_PDF");
  if (pdf == nullptr) GTEST_SKIP() << "QUARNEL_DUMP_PDF not set";
  const char* page_env = std::getenv("QUARNEL_DUMP_PAGE");
  const char* dir_env = std::getenv("QUARNEL_DUMP_DIR");
  // Page 0 is the default. A value that does not start with a number makes std::stoul throw, which
  // fails the test.
  std::size_t index = page_env ? std::stoul(page_env) : 0;
  fs::path dir = dir_env ? dir_env : ".";
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  ASSERT_TRUE(doc) << doc.error().to_string();
  auto pages = layout_text_pages(*doc, std::vector<std::size_t>{index}, 0, true, LAParams{}, false);
  ASSERT_TRUE(pages) << pages.error().to_string();
  ASSERT_EQ(pages->size(), 1u);
  ASSERT_TRUE((*pages)[0].second);
  ByteBuffer html, hocr;
  HTMLConverter<ByteBuffer*> h(&html, "utf-8", 1, std::nullopt);
  HOCRConverter<ByteBuffer*> o(&hocr, "utf-8", 1, std::nullopt);
  // Both converters read the same page, so neither call may move it.
  h.receive_layout(*(*pages)[0].second);
  o.receive_layout(*(*pages)[0].second);
  h.close();
  o.close();
  std::ofstream(dir / "page.html", std::ios::binary) << html.bytes();
  std::ofstream(dir / "page.hocr.html", std::ios::binary) << hocr.bytes();
}

}  // namespace
}  // namespace quarnel
