// Exports every image of a document with the page road (extract_pages_with_images), a given
// number of times, and prints the files written and the seconds per run. Driven by
// images_bench.py, which compares with pdfimages -all on the same file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "api/pages_images.hpp"
#include "document/pdf_document.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s file.pdf outdir [runs]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  double best = 1e300;
  std::size_t files = 0;
  for (int r = 0; r < runs; ++r) {
    std::filesystem::remove_all(argv[2]);
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = quarnel::PDFDocument::new_from_mmap_with_cache(argv[1], "", 1024);
    if (!doc) {
      std::fprintf(stderr, "open: %s\n", doc.error().to_string().c_str());
      return 1;
    }
    auto pages = quarnel::extract_pages_with_images_with_document(*doc, quarnel::ExtractOptions{}, argv[2]);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!pages) {
      std::fprintf(stderr, "export: %s\n", pages.error().to_string().c_str());
      return 1;
    }
    best = std::min(best, s);
    files = 0;
    for (const auto& e : std::filesystem::directory_iterator(argv[2])) files += e.is_regular_file();
  }
  std::printf("%zu %.6f\n", files, best);
  return 0;
}
