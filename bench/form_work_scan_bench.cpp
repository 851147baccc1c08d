// The work that forms replay on each page of real files, against the per-page bounds of
// limits.hpp (kMaxFormRunsPerPage, kMaxFormOperatorsPerPage, kMaxFormBytesPerPage: bytes of
// forms read and kept, each form once a page): every page of every PDF named
// (folders are searched for *.pdf) is run through the interpreter with a device that does
// nothing, and the busiest pages are printed with their share of each bound.
//   build/py/form_work_scan_bench /work/shared/corpus [more files or folders...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "interp/interpreter.hpp"
#include "limits.hpp"

namespace {

// The counters of one page, taken from the interpreter once the page has run. scan fills the
// struct by position, so the order of the fields matters: several neighbours share a type, and
// swapping them would still compile.
struct PageWork {
  std::string file;
  std::size_t page = 0;
  std::uint64_t form_operators = 0, form_bytes = 0, operators = 0;
  std::size_t form_runs = 0;
  bool cut = false;
  // Printed beside each listed page, but not used for ranking.
  std::uint64_t form_bytes_decoded = 0;
};

// Appends one entry per interpreted page to out. A file that can't be opened is passed over
// without raising files, so the total printed is of files opened, not files named.
void scan(const std::string& path, std::vector<PageWork>& out, std::size_t& files) {
  auto doc = quarnel::PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  if (!doc) return;
  ++files;
  quarnel::DocumentContentSource source(*doc);
  auto it = quarnel::PDFPage::create_pages(**doc);
  std::size_t number = 0;
  while (auto page = it.next()) {
    // The first page that fails to load ends this file, and the entries of the pages before it
    // stay in out.
    if (!*page) break;
    ++number;
    quarnel::ContentPage cp = quarnel::content_page_from(**page, doc->get());
    quarnel::PDFDevice device;
    // The device, resource manager and interpreter are new for each page, so the counters read
    // below start afresh and cover this page alone.
    auto mgr = quarnel::PDFResourceManager::with_caching(false);
    quarnel::InterpreterOptions options;
    options.font_factory = quarnel::document_font_factory();
    quarnel::PDFPageInterpreter<quarnel::PDFDevice> interp(mgr, device, std::move(options));
    interp.process_page(cp, &source);
    out.push_back({path, number, interp.form_operators_run(), interp.form_bytes_run(),
                   interp.operators_run(), interp.form_runs(), interp.forms_exhausted(),
                   interp.form_bytes_decoded()});
  }
}

// Converts before dividing, as integer division would give 0 for any value below the bound: 1 of
// 400 gives 0.25.
double share(std::uint64_t v, std::uint64_t bound) {
  return 100.0 * static_cast<double>(v) / static_cast<double>(bound);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        // Inside folders the extension must match exactly, so a file ending in .PDF is left out. A
        // file named directly on the command line is taken whatever its extension.
        if (e.is_regular_file() && e.path().extension() == ".pdf") paths.push_back(e.path());
      }
    } else {
      paths.push_back(p);
    }
  }
  // Directory iteration has no set order, so sorting fixes the order in which files are scanned.
  std::sort(paths.begin(), paths.end());
  std::vector<PageWork> pages;
  std::size_t files = 0;
  for (const auto& p : paths) scan(p, pages, files);
  std::size_t with_forms = 0, cut = 0;
  for (const auto& w : pages) {
    if (w.form_runs > 0) ++with_forms;
    if (w.cut) ++cut;
  }
  std::size_t at_runs = 0;
  // Judged by the number of runs alone, so a page that reaches the bound counts here whether or
  // not it was cut.
  for (const auto& w : pages) at_runs += w.form_runs >= quarnel::limits::kMaxFormRunsPerPage;
  std::printf("%zu files, %zu pages, %zu pages running forms, %zu pages cut by the forms' bounds, "
              "%zu pages at the bound on form runs\n",
              files, pages.size(), with_forms, cut, at_runs);
  // Ranks the pages by key and prints at most five. Each call reorders the shared vector in place,
  // which is harmless because the totals above are already counted and each later call sorts
  // again.
  auto top = [&](const char* what, auto key, std::uint64_t bound) {
    std::sort(pages.begin(), pages.end(),
              [&](const PageWork& a, const PageWork& b) { return key(a) > key(b); });
    std::printf("busiest pages by %s (bound %llu):\n", what, static_cast<unsigned long long>(bound));
    for (std::size_t i = 0; i < std::min<std::size_t>(5, pages.size()); ++i) {
      const PageWork& w = pages[i];
      std::printf("  %10llu (%6.3f%% of the bound)  %zu form runs, %llu operators in all, %llu "
                  "bytes of forms decoded  %s p%zu\n",
                  static_cast<unsigned long long>(key(w)), share(key(w), bound), w.form_runs,
                  static_cast<unsigned long long>(w.operators),
                  static_cast<unsigned long long>(w.form_bytes_decoded), w.file.c_str(), w.page);
    }
  };
  // Widened to 64 bits so that this key has the same type as the other two and as the bound.
  top("form runs", [](const PageWork& w) { return std::uint64_t{w.form_runs}; },
      quarnel::limits::kMaxFormRunsPerPage);
  top("operators run in forms", [](const PageWork& w) { return w.form_operators; },
      quarnel::limits::kMaxFormOperatorsPerPage);
  top("form bytes read and kept", [](const PageWork& w) { return w.form_bytes; },
      quarnel::limits::kMaxFormBytesPerPage);
  return 0;
}
