// Font construction on real documents: every font resource of every page built the way page
// interpretation builds it (references resolved through the document, ToUnicode and font data
// decoded, encodings shared through the document's cache), as the interpreter does for every
// page. Reports the mean build time per font, and what each lazily built table costs at its
// first use: none of them is built before (the generated data are constant arrays with no
// start-up code), so a process that never reads a font never pays for them.
// Input: bench/make_font_bench_data.sh writes bench/data/fonts-large.pdf; any PDF files may be
// given instead. Run with `taskset -c 0` for per-core figures.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "font/encoding_db.hpp"
#include "font/font_loader.hpp"
#include "font/font_metrics.hpp"
#include "font/glyph_list.hpp"
#include "interp/document_source.hpp"

using namespace quarnel;
using Clock = std::chrono::steady_clock;

namespace {

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Microseconds of the first call and of a second one.
template <typename F>
void first_use(const char* what, F&& f) {
  auto t = Clock::now();
  std::size_t sink = f();
  const double first = micros_since(t);
  t = Clock::now();
  sink += f();
  const double second = micros_since(t);
  std::printf("%-40s first use %9.1f us   then %7.3f us  (%zu)\n", what, first, second, sink % 10);
}

struct FontEntry {
  std::string name;
  PDFObject value;
  std::string kind;  // subtype, and whether it carries a ToUnicode map
};

std::string kind_of(const PDFObject& value, const DocumentContentSource& source) {
  std::shared_ptr<const PDFObject> holder;
  const PDFObject* obj = &value;
  if (value.if_ref()) {
    holder = source.resolve(*value.if_ref());
    obj = holder.get();
  }
  const PDFDict* d = obj ? obj->if_dict() : nullptr;
  if (!d) return "other";
  const PDFObject* st = d->get("Subtype");
  std::string kind = st && st->if_name() ? *st->if_name() : "?";
  if (d->get("ToUnicode")) kind += " + ToUnicode";
  return kind;
}

void bench_file(const std::string& path) {
  auto opened = PDFDocument::new_from_mmap_with_cache(path, "",
                                                      PDFDocument::kDefaultObjectCacheCapacity);
  if (!opened) {
    std::printf("%s: cannot open\n", path.c_str());
    return;
  }
  std::shared_ptr<const PDFDocument> doc = *opened;
  DocumentContentSource source(doc);
  const FontObjectSource* fonts = source.font_source();
  // The font dictionaries of every page, as the pages' resources hold them.
  std::vector<std::vector<FontEntry>> pages;
  auto it = PDFPage::create_pages(*doc);
  while (auto page = it.next()) {
    if (!*page) continue;
    std::vector<FontEntry> entries;
    const PDFObject* f = (**page).resources.get("Font");
    std::shared_ptr<const PDFObject> holder;
    if (f && f->if_ref()) {
      holder = source.resolve(*f->if_ref());
      f = holder.get();
    }
    if (f && f->if_dict()) {
      for (const auto& [name, value] : *f->if_dict())
        entries.push_back({name, value, kind_of(value, source)});
    }
    pages.push_back(std::move(entries));
  }
  std::size_t per_pass = 0;
  for (const auto& p : pages) per_pass += p.size();
  if (per_pass == 0) {
    std::printf("%s: no fonts\n", path.c_str());
    return;
  }
  // Once through to fill the document's object and encoding caches, as the first page
  // interpreted would; then whole passes for at least a second.
  std::size_t built = 0;
  for (const auto& p : pages) {
    for (const auto& e : p) built += load_font(e.name, e.value, fonts) != nullptr;
  }
  const auto start = Clock::now();
  std::size_t builds = 0;
  double seconds = 0;
  do {
    for (const auto& p : pages) {
      for (const auto& e : p) built += load_font(e.name, e.value, fonts) != nullptr;
    }
    builds += per_pass;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } while (seconds < 1.0);
  std::printf("%s: %zu pages, %zu font resources, %.2f fonts/page\n", path.c_str(), pages.size(),
              per_pass, static_cast<double>(per_pass) / static_cast<double>(pages.size()));
  std::printf("  mean build time per font %8.2f us  (%zu builds, %zu fonts built)\n",
              seconds * 1e6 / static_cast<double>(builds), builds, built % 10);
  // By kind of font, each build timed on its own (a few passes).
  std::map<std::string, std::pair<double, std::size_t>> by_kind;
  for (int pass = 0; pass < 5; ++pass) {
    for (const auto& p : pages) {
      for (const auto& e : p) {
        const auto t = Clock::now();
        built += load_font(e.name, e.value, fonts) != nullptr;
        auto& [us, n] = by_kind[e.kind];
        us += micros_since(t);
        ++n;
      }
    }
  }
  for (const auto& [kind, v] : by_kind) {
    std::printf("    %-28s %8.2f us  (%zu builds)\n", kind.c_str(),
                v.first / static_cast<double>(v.second), v.second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The lazily built tables, each at its first use in this process.
  first_use("glyph list (4200 names)", [] { return glyphname2unicode().size(); });
  first_use("standard-font metrics (26 names)", [] { return font_metrics_table().size(); });
  first_use("base encodings (4 tables)",
            [] { return EncodingDB::get_encoding("WinAnsiEncoding", std::nullopt).size(); });
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) files.emplace_back("bench/data/fonts-large.pdf");
  for (const auto& f : files) bench_file(f);
  return 0;
}
