// Time of each converter (text, HTML, hOCR, XML) writing the analysed pages of a large document
// into memory, against the text converter. Pages are laid out once before timing; each
// converter then renders all of them, best of several rounds. Run with `taskset -c 0`.
//
// Usage (from the repository root): converters_bench [file.pdf]
// Default: bench/data/devices-100.pdf (bench/make_devices_doc.sh), else the corpus's 14-page
// two-column paper.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/text_extract.hpp"
#include "converter/hocr.hpp"
#include "converter/html.hpp"
#include "converter/text.hpp"
#include "converter/xml.hpp"

using namespace quarnel;

namespace {

std::vector<LTPage> g_pages;

// The pages are copied before the clock starts: converters take their pages by value.
template <typename Render>
double best_of(int rounds, Render&& render, std::size_t& bytes) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    ByteBuffer out;
    std::vector<LTPage> pages = g_pages;
    const auto t0 = std::chrono::steady_clock::now();
    render(out, pages);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    bytes = out.size();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path pdf = "bench/data/devices-100.pdf";
  if (argc > 1) {
    pdf = argv[1];
  } else if (!std::filesystem::exists(pdf)) {
    pdf = "../shared/corpus/text/pdfjs-tracemonkey-two-column.pdf";
  }
  auto doc = PDFDocument::new_from_mmap_with_cache(pdf, "", 1024);
  if (!doc) {
    std::fprintf(stderr, "%s: %s\n", pdf.c_str(), doc.error().to_string().c_str());
    return 1;
  }
  auto results = layout_text_pages(*doc, std::nullopt, 0, true, LAParams{}, false);
  if (!results) {
    std::fprintf(stderr, "layout failed: %s\n", results.error().to_string().c_str());
    return 1;
  }
  for (auto& [index, page] : *results) {
    if (page) g_pages.push_back(std::move(*page));
  }
  const int rounds = 5;
  std::printf("%s: %zu pages, best of %d rounds\n", pdf.filename().c_str(), g_pages.size(), rounds);

  std::size_t bytes = 0;
  const double text = best_of(rounds, [&](ByteBuffer& out, std::vector<LTPage>& pages) {
    TextConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt, false);
    for (LTPage& p : pages) c.receive_layout(std::move(p));
  }, bytes);
  std::printf("%-6s %9.2f ms %10zu bytes  x%.2f\n", "text", text * 1e3, bytes, 1.0);

  const auto report = [&](const char* name, double t) {
    std::printf("%-6s %9.2f ms %10zu bytes  x%.2f\n", name, t * 1e3, bytes, t / text);
  };
  report("html", best_of(rounds, [&](ByteBuffer& out, std::vector<LTPage>& pages) {
    HTMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
    for (LTPage& p : pages) c.receive_layout(std::move(p));
    c.close();
  }, bytes));
  report("hocr", best_of(rounds, [&](ByteBuffer& out, std::vector<LTPage>& pages) {
    HOCRConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
    for (LTPage& p : pages) c.receive_layout(std::move(p));
    c.close();
  }, bytes));
  report("xml", best_of(rounds, [&](ByteBuffer& out, std::vector<LTPage>& pages) {
    XMLConverter<ByteBuffer*> c(&out, "utf-8", 1, std::nullopt);
    for (LTPage& p : pages) c.receive_layout(std::move(p));
    c.close();
  }, bytes));
  return 0;
}
