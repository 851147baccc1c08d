// Table extraction over a document: pages per second of the whole table road (probe, collection,
// finding, cell text) on a 40-page file of ruled LaTeX tables, on one worker and on all.
// Usage: table_extract_bench [file.pdf]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "api/table_extract.hpp"
#include "api/worker_pool.hpp"

namespace {

using namespace quarnel;

void measure(const char* label, std::size_t threads, const std::shared_ptr<const PDFDocument>& doc,
             const std::vector<PageGeometry>& geoms) {
  set_table_thread_count_for_testing(threads);
  std::size_t pages = 0, tables = 0;
  int runs = 0;
  double seconds = 0;
  const auto start = std::chrono::steady_clock::now();
  do {
    auto r = extract_tables_with_document_geometries(doc, {}, {}, geoms);
    if (!r) {
      std::printf("failed: %s\n", r.error().to_string().c_str());
      return;
    }
    pages += r->size();
    for (const auto& p : *r) tables += p.size();
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 2.0);
  std::printf("%-10s %2zu thread(s) %9.1f pages/s  (%zu tables over %d runs)\n", label, threads,
              static_cast<double>(pages) / seconds, tables, runs);
}

}  // namespace

int main(int argc, char** argv) {
  // Run from the repository root, or give the file.
  const std::string path = argc > 1 ? argv[1] : "tests/fixtures/tables/ruled-pages.pdf";
  auto doc = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  if (!doc) {
    std::printf("cannot open %s: %s\n", path.c_str(), doc.error().to_string().c_str());
    return 1;
  }
  auto boxes = (*doc)->page_mediaboxes();
  if (!boxes) return 1;
  std::vector<PageGeometry> geoms;
  for (const auto& b : *boxes) {
    PageGeometry g;
    g.mediabox = b;
    g.page_bbox = BBox{b[0], b[1], b[2], b[3]};
    geoms.push_back(g);
  }
  std::printf("%s: %zu pages\n", path.c_str(), geoms.size());
  measure("one core", 1, *doc, geoms);
  measure("all cores", default_thread_count(), *doc, geoms);
  return 0;
}
