// Interpreter speed with a device that does nothing: a synthetic text-heavy content stream,
// the content files named on the command line (pages extracted by
// bench/extract_page_contents.sh), or whole PDF files (--pdf, every page through the document
// with its fonts), reporting MB/s, operators/s and heap allocations per operator. Run pinned
// to one core:
//   taskset -c 0 build/py/interp_bench [file...] [--pdf file.pdf...]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "interp/interpreter.hpp"

namespace {

// Times the interpreter in three modes and counts heap allocations through a replaced global
// operator new. run_once reads the counter and the clock around process_page alone, so building
// the interpreter and page is left out of both figures. report keeps the fastest of five such
// runs, while main adds up one run per content file. report_pdfs has its own loop, because its
// pages need a document source and a font factory, and it prints no allocation figure.
std::atomic<std::uint64_t> g_allocations{0};

// Xorshift generator with a fixed seed, so a given build produces the same content each time it
// runs. The state must not be zero, since shifts and xors would then keep it at zero for good, and
// n must not be zero because of the modulo.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint32_t below(std::uint32_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16) % n;
  }
};

// The fraction is not padded: 12 and 5 give "12.5", not "12.05".
std::string coord(Rng& r) { return std::to_string(r.below(600)) + "." + std::to_string(r.below(100)); }

// Text objects with Tf/Td/Tj/TJ, with some paths, colours and state saves between them.
std::string synthetic(std::size_t target) {
  // Parentheses inside a literal string must balance or be escaped, as in the last two entries, or
  // the string would end in the wrong place. The calls below(9) further down must match the number
  // of entries.
  static const char* words[] = {"Hello", "world, ", "the quick brown fox ", "jumps over", " the lazy dog",
                                "Lorem ipsum dolor sit amet", "PDF", "(nested) text", "a\\) b"};
  Rng r;
  std::string out;
  // The size is tested only before a piece is added, so the result can pass the target by up to
  // one piece; the margin makes room for that.
  out.reserve(target + 512);
  while (out.size() < target) {
    // Values 2 to 5 fall to the default, so about four pieces in six are text objects.
    switch (r.below(6)) {
      case 0:
        out += "q 0.5 0.5 0.5 rg " + coord(r) + " " + coord(r) + " 100 20 re f Q\n";
        break;
      case 1:
        // No q and Q surround this cm, so its translation stays in force and adds to the earlier
        // ones, unlike the colour of the case above.
        out += "1 0 0 1 " + coord(r) + " " + coord(r) + " cm 0.75 w " + coord(r) + " " + coord(r) + " m " +
               coord(r) + " " + coord(r) + " l S\n";
        break;
      default: {
        out += "BT /F" + std::to_string(r.below(4)) + " 11 Tf 1 0 0 1 " + coord(r) + " " + coord(r) +
               " Tm 12 TL\n";
        // Three to eight lines. Both branches step down by 12: T* uses the leading set by TL, and
        // the other branch moves with Td.
        for (int line = 0, n = 3 + static_cast<int>(r.below(6)); line < n; ++line) {
          if (r.below(2)) {
            out += "[(";
            out += words[r.below(9)];
            out += ") -" + std::to_string(r.below(400)) + " (";
            out += words[r.below(9)];
            out += ")] TJ T*\n";
          } else {
            out += "(";
            out += words[r.below(9)];
            out += words[r.below(9)];
            out += ") Tj 0 -12 Td\n";
          }
        }
        out += "ET\n";
      }
    }
  }
  return out;
}

struct Result {
  double seconds;
  std::uint64_t operators;
  std::uint64_t allocations;
};

// Runs the contents as one page with a fresh device, manager and interpreter. The page gets
// nothing but its contents and the source is null, so no document stands behind the names in the
// stream.
Result run_once(const std::vector<quarnel::PdfBytes>& contents) {
  quarnel::PDFDevice device;
  auto mgr = quarnel::PDFResourceManager::with_caching(false);
  quarnel::PDFPageInterpreter<quarnel::PDFDevice> interp(mgr, device);
  quarnel::ContentPage page;
  page.contents = contents;
  // The counter covers the whole process, so the difference belongs to process_page only as long
  // as no other thread allocates meanwhile.
  auto a0 = g_allocations.load();
  auto t0 = std::chrono::steady_clock::now();
  interp.process_page(page, nullptr);
  auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), interp.operators_run(), g_allocations.load() - a0};
}

void report(const char* label, const std::vector<quarnel::PdfBytes>& contents) {
  std::size_t bytes = 0;
  for (const auto& c : contents) bytes += c.size();
  // The huge starting time lets the first run replace it. Operators and allocations are copied
  // along with the time, so all printed figures come from the same run.
  Result best{1e30, 0, 0};
  for (int i = 0; i < 5; ++i) {
    Result r = run_once(contents);
    if (r.seconds < best.seconds) best = r;
  }
  // MB means a million bytes here, so the synthetic input of 10 << 20 bytes prints as 10.49 MB.
  std::printf("%-24s %8.2f MB  %8.1f MB/s  %10.0f operators/s  %.3f allocations/operator\n", label,
              static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 / best.seconds,
              static_cast<double>(best.operators) / best.seconds,
              best.operators ? static_cast<double>(best.allocations) / static_cast<double>(best.operators) : 0.0);
}

}  // namespace

// Must stay outside the namespace to replace the global operator; the default new[] also ends up
// here. A size of zero asks for one byte, because malloc(0) may return null, which would be taken
// for exhausted memory. Relaxed order is enough, as the counter guards no other data.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both the plain and the sized delete must
// hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Every page of the PDF files through the document, with fonts built from the resources;
// the time covers resource loading, font building and interpretation, the bytes are the
// decoded content of the pages.
void report_pdfs(const std::vector<std::string>& files) {
  std::size_t bytes = 0, pages = 0;
  std::uint64_t ops = 0;
  double seconds = 0;
  for (const auto& f : files) {
    auto doc = quarnel::PDFDocument::new_from_mmap_with_cache(f, "", 1024);
    // A file that does not open is skipped without a message and adds nothing to the totals.
    if (!doc) continue;
    quarnel::DocumentContentSource source(*doc);
    auto it = quarnel::PDFPage::create_pages(**doc);
    while (auto page = it.next()) {
      // An empty result from next() ends the loop, while a page holding an error ends this file
      // only; the pages already measured stay in the totals.
      if (!*page) break;
      quarnel::ContentPage cp = quarnel::content_page_from(**page, doc->get());
      for (const auto& c : cp.contents) bytes += c.size();
      // Device, manager and interpreter are new for each page and built before the clock starts.
      // The document and its source live on across the pages of a file.
      quarnel::PDFDevice device;
      auto mgr = quarnel::PDFResourceManager::with_caching(false);
      quarnel::InterpreterOptions options;
      options.font_factory = quarnel::document_font_factory();
      quarnel::PDFPageInterpreter<quarnel::PDFDevice> interp(mgr, device, std::move(options));
      auto t0 = std::chrono::steady_clock::now();
      interp.process_page(cp, &source);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ops += interp.operators_run();
      ++pages;
    }
  }
  std::printf("%-24s %8.2f MB  %8.1f MB/s  %10.0f operators/s  (%zu pages, fonts included)\n",
              "PDF pages", static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e6 / seconds,
              static_cast<double>(ops) / seconds, pages);
}

int main(int argc, char** argv) {
  report("synthetic text 10 MB", {quarnel::PdfBytes::from_string(synthetic(10u << 20))});
  std::vector<std::string> pdfs;
  bool pdf_mode = false;
  std::vector<std::string> contents;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The switch holds for the rest of the line: "a.bin --pdf b.pdf c.pdf" gives one content file
    // and two PDF files.
    if (a == "--pdf") {
      pdf_mode = true;
    } else {
      (pdf_mode ? pdfs : contents).push_back(a);
    }
  }
  if (!pdfs.empty()) report_pdfs(pdfs);
  if (!contents.empty()) {
    std::vector<quarnel::PdfBytes> all;
    for (const auto& name : contents) {
      const char* path = name.c_str();
      std::ifstream f(path, std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration. A file that
      // cannot be read gives an empty string, which still runs and counts as a page.
      std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      all.push_back(quarnel::PdfBytes::from_string(std::move(data)));
    }
    // Each file runs as one page, all pages back to back.
    std::size_t bytes = 0;
    std::uint64_t ops = 0, allocs = 0;
    double seconds = 0;
    for (const auto& c : all) {
      Result r = run_once({c});
      seconds += r.seconds;
      ops += r.operators;
      allocs += r.allocations;
      bytes += c.size();
    }
    std::printf("%-24s %8.2f MB  %8.1f MB/s  %10.0f operators/s  %.3f allocations/operator (%zu pages)\n",
                "real page contents", static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / 1e6 / seconds, static_cast<double>(ops) / seconds,
                ops ? static_cast<double>(allocs) / static_cast<double>(ops) : 0.0, all.size());
  }
  return 0;
}
