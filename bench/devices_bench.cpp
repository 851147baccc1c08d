// Lays out every page of a real document through the interpreter into the page aggregator
// (with layout analysis) and into the table collector, and reports milliseconds per page and
// the peak heap per page. Make the document with bench/make_devices_doc.sh, then run pinned to
// one core:
//   taskset -c 0 build/py/devices_bench [bench/data/devices-100.pdf] [rounds]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "document/page.hpp"
#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "layout/device/page_interpreters.hpp"

#include "heap_counter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarnel;

struct PageStats {
  double ms = 0;
  std::size_t peak = 0;
  std::size_t chars = 0;
};

// Interprets one page into dev. The resource manager and interpreter are made anew on each call,
// so nothing they hold passes from one page to the next, while src and its document are shared by
// all runs.
template <typename Device>
bool run_page(const DocumentContentSource& src, const PDFPage& page, Device& dev) {
  PDFResourceManager mgr = PDFResourceManager::with_caching(false);
  InterpreterOptions opts;
  opts.font_factory = document_font_factory();
  PDFPageInterpreter<Device> interp(mgr, dev, std::move(opts));
  interp.process_page(content_page_from(page, &src.document()), &src);
  return true;
}

// Sums the text sizes of the text boxes at the top level of the page; other kinds of item add
// nothing.
std::size_t count_chars(const LTPage& p) {
  std::size_t n = 0;
  for (const LTItem& i : p.container.items) {
    if (auto* b = std::get_if<TextBoxType>(&i)) n += box_text(*b).size();
  }
  return n;
}

// Times and peaks are sorted separately, so the median time and the median peak may come from
// different pages. With an even count the median is the upper of the middle two: for 4 pages,
// index 2, the third smallest.
void report(const char* what, std::vector<PageStats>& s) {
  std::vector<double> ms;
  std::vector<std::size_t> peaks;
  double total = 0;
  for (auto& p : s) {
    ms.push_back(p.ms);
    peaks.push_back(p.peak);
    total += p.ms;
  }
  std::sort(ms.begin(), ms.end());
  std::sort(peaks.begin(), peaks.end());
  std::printf(
      "%-22s %6zu pages  %8.3f ms/page mean  %8.3f median  %8.3f max   "
      "peak heap/page: %7.1f KiB median  %7.1f KiB max\n",
      what, s.size(), total / s.size(), ms[ms.size() / 2], ms.back(),
      peaks[peaks.size() / 2] / 1024.0, peaks.back() / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "bench/data/devices-100.pdf";
  // atoi turns text that is not a number into 0, which leaves only the heap round and all times at
  // 0.
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto opened = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  if (!opened) {
    std::fprintf(stderr, "cannot open %s: %s (make it with bench/make_devices_doc.sh)\n",
                 path.c_str(), opened.error().to_string().c_str());
    return 1;
  }
  std::shared_ptr<PDFDocument> doc = *opened;
  DocumentContentSource src(doc);
  const std::size_t n = doc->page_count();
  std::vector<PDFPage> pages;
  for (std::size_t i = 0; i < n; ++i) {
    auto p = PDFPage::get_page_by_index(*doc, i);
    // Pages that fail to load are left out, so the indexes below count loaded pages only.
    if (p) pages.push_back(std::move(*p));
  }
  std::printf(
      "%s: %zu pages; one round measuring heap, then %d timed rounds (best kept per page)\n",
      path.c_str(), pages.size(), rounds);

  PageArena arena;
  // Both vectors run parallel to pages: entry i holds the results of pages[i] over all rounds.
  std::vector<PageStats> agg(pages.size()), col(pages.size());
  std::size_t chars = 0;
  for (int r = 0; r <= rounds; ++r) {
    // Round 0 counts live heap bytes (frees of blocks allocated before it are not subtracted,
    // so the base is taken per page); the other rounds only time.
    g_counting.store(r == 0);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      {
        // The reset comes before the base is read, so whatever it does to the heap stays out of
        // this page's figure.
        arena.reset();
        const long long base = g_live.load();
        g_peak.store(base);
        const auto t0 = Clock::now();
        PDFPageAggregator dev(LAParams{}, static_cast<std::int32_t>(i + 1), arena);
        run_page(src, pages[i], dev);
        // Counting the text falls inside the timed span, but only in round 0, whose time is not
        // kept.
        if (r == 0 && dev.result) chars += count_chars(*dev.result);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Round 0 can't store a time, because ms starts at 0 and no duration is below it. Round 1
        // replaces that 0, and later rounds only lower the value: 5, 4 and 6 ms leave 4.
        if (r == 1 || ms < agg[i].ms) agg[i].ms = ms;
        // With counting off, g_live and g_peak both stay at base, so the timed rounds yield 0 and
        // max keeps the peak from round 0.
        agg[i].peak = std::max(agg[i].peak, static_cast<std::size_t>(g_peak.load() - base));
      }
      {
        // The block above has ended, so the aggregator is destroyed before the arena it was given
        // is reset for the collector.
        arena.reset();
        const long long base = g_live.load();
        g_peak.store(base);
        const auto t0 = Clock::now();
        PDFTableCollector dev(std::nullopt, static_cast<std::int32_t>(i + 1), arena);
        run_page(src, pages[i], dev);
        // Taking the result belongs to the collector's measured work, so it comes before the clock
        // and the peak are read.
        auto page = dev.take_result();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (r == 1 || ms < col[i].ms) col[i].ms = ms;
        col[i].peak = std::max(col[i].peak, static_cast<std::size_t>(g_peak.load() - base));
      }
    }
  }
  report("aggregator + analysis", agg);
  report("table collector", col);
  std::printf("text characters in boxes: %zu\n", chars);
  return 0;
}
