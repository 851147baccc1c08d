// Hostile-input budget: each shape of tests/core/hostile/hostile_shapes.hpp at three sizes, sent
// down the whole reading road (open, pages, text, tables) in a child process of its own, which
// reports CPU time and peak memory (maximum resident set). Growth with the size shows whether
// a shape's cost is linear; the budget is 2 s of CPU and 512 MiB a page for files up to 100 KB.
//
// Usage: hostile_bench [name-substring]      (run with taskset -c 0 for one core)
// More shapes: add a row to kShapes (bench/hostile_layout_bench.cpp holds the layout ones).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "api/table_extract.hpp"
#include "api/text_extract.hpp"
#include "document/pdf_document.hpp"
#include "hostile/hostile_shapes.hpp"

namespace {

using namespace quarnel;

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> build;
  std::size_t sizes[3];
};

const std::vector<Shape> kShapes = {
    {"BT, n spaces, unclosed (", [](std::size_t n) { return hostile::unclosed_opener_pdf(n, '('); },
     {32000, 64000, 128000}},
    {"BT, n spaces, unclosed <", [](std::size_t n) { return hostile::unclosed_opener_pdf(n, '<'); },
     {32000, 64000, 128000}},
    {"n stream headers, no endstream", hostile::endstream_less_pdf, {20000, 40000, 80000}},
    {"ToUnicode n ranges, 4000 shown",
     [](std::size_t n) { return hostile::tounicode_ranges_pdf(n, 4000); },
     {100000, 200000, 400000}},
    {"form run n times, n missing Do", hostile::missing_xobject_pdf, {2500, 5000, 10000}},
    {"n fonts on one page", hostile::many_fonts_pdf, {25000, 50000, 100000}},
    {"ruled grid, n by n lines", hostile::ruled_grid_pdf, {250, 500, 4000}},
    {"form of 4096 fonts run n times", [](std::size_t n) { return hostile::form_fonts_pdf(n); },
     {12500, 25000, 50000}},
    {"Flate of Flate, n MiB decoded",
     [](std::size_t n) { return hostile::flate_bomb_pdf(n << 20); }, {64, 256, 1024}},
    {"Flate of Flate, n MiB, 4 pages",
     [](std::size_t n) { return hostile::flate_bomb_pdf(n << 20, 4); }, {64, 256, 1024}},
};

// The whole road over one file; exceptions and errors are results too.
void read_everything(const std::string& bytes) {
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  if (!doc) return;
  (void)extract_text_with_document(*doc, ExtractOptions{});
  auto boxes = (*doc)->page_mediaboxes();
  if (!boxes) return;
  std::vector<PageGeometry> geoms;
  for (const auto& b : *boxes) {
    PageGeometry g;
    g.mediabox = b;
    g.page_bbox = BBox{b[0], b[1], b[2], b[3]};
    geoms.push_back(g);
  }
  (void)extract_tables_with_document_geometries(*doc, {}, {}, geoms);
}

void measure(const Shape& shape, std::size_t n) {
  const std::string bytes = shape.build(n);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      read_everything(bytes);
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("%-34s n=%-8zu %9zu bytes %8.2f s CPU %8.1f MiB peak%s\n", shape.name, n,
              bytes.size(), cpu, static_cast<double>(ru.ru_maxrss) / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
}

}  // namespace

int main(int argc, char** argv) {
  set_table_thread_count_for_testing(1);
  for (const Shape& s : kShapes) {
    if (argc > 1 && std::strstr(s.name, argv[1]) == nullptr) continue;
    for (std::size_t n : s.sizes) measure(s, n);
  }
  return 0;
}
