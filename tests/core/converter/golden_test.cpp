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

namespace quarnel {
namespace {

namespace fs = std::filesystem;

struct Golden {
  const char* stem;  // name of the golden files
  const char* pdf;   // under the source tree ("tests/...") or the corpus
  bool in_corpus;
};

const Golden kGoldens[] = {
    {"sample", "tests/fixtures/sample/sample.pdf", false},
    {"hostile-names", "tests/fixtures/converters/hostile-names.pdf", false},
    {"hebrew", "text/pdfium-hebrew-simple-truetype.pdf", true},
    {"vertical", "text/pdfjs-vertical-identity-v.pdf", true},
    {"inline-image", "images/sample-inline-image.pdf", true},
    {"chart", "tables/tabula-partially-ruled-tables.pdf", true},
};

fs::path golden_dir() { return fs::path(QUARNEL_SOURCE_DIR) / "tests/fixtures/converters"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Outputs {
  std::string html, hocr, xml;
};

Outputs convert(const fs::path& pdf) {
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  if (!doc) {
    ADD_FAILURE() << pdf << ": " << doc.error().to_string();
    return {};
  }
  auto pages = layout_text_pages(*doc, std::nullopt, 0, true, LAParams{}, false);
  if (!pages) {
    ADD_FAILURE() << pdf << ": " << pages.error().to_string();
    return {};
  }
  ByteBuffer html, hocr, xml;
  HTMLConverter<ByteBuffer*> h(&html, "utf-8", 1, std::nullopt);
  HOCRConverter<ByteBuffer*> o(&hocr, "utf-8", 1, std::nullopt);
  XMLConverter<ByteBuffer*> x(&xml, "utf-8", 1, std::nullopt);
  for (auto& [index, page] : *pages) {
    if (!page) {
      ADD_FAILURE() << pdf << " page " << index << ": " << page.error().to_string();
      continue;
    }
    h.receive_layout(*page);
    o.receive_layout(*page);
    x.receive_layout(std::move(*page));
  }
  h.close();
  o.close();
  x.close();
  return {html.take(), hocr.take(), xml.take()};
}

TEST(ConverterGoldenTest, OutputsMatchByteForByte) {
  const bool update = std::getenv("QUARNEL_UPDATE_GOLDEN") != nullptr;
  const fs::path corpus(QUARNEL_CORPUS_DIR);
  int checked = 0;
  for (const Golden& g : kGoldens) {
    fs::path pdf = g.in_corpus ? corpus / g.pdf : fs::path(QUARNEL_SOURCE_DIR) / g.pdf;
    if (g.in_corpus && !fs::exists(pdf)) continue;  // a clone without the shared corpus
    Outputs out = convert(pdf);
    const std::pair<const char*, const std::string*> files[] = {
        {".html", &out.html}, {".hocr", &out.hocr}, {".xml", &out.xml}};
    for (const auto& [ext, bytes] : files) {
      fs::path golden = golden_dir() / (std::string(g.stem) + ext);
      if (update) {
        std::ofstream(golden, std::ios::binary) << *bytes;
        continue;
      }
      ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run make_golden.sh";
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
