// Hostile page shapes through the interpreter into the page aggregator with layout analysis
// (default parameters), each at three sizes, so that growth shows: time and peak heap of the
// page, the characters kept, the text boxes, and whether the reading-order hierarchy was built
// (no: the grouping ran out of its work budget and the boxes are in position order). Pages are
// built in memory. Run pinned to one core:
//   taskset -c 0 build/py/hostile_layout_bench [shape-substring]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "interp/font_factory.hpp"
#include "layout/device/page_interpreters.hpp"

#include "heap_counter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quarnel;

PDFObject name(std::string n) {
  return PDFObject::make_name(std::move(n));
}
PDFObject num(double v) {
  return PDFObject::make_real(v);
}

PDFObject simple_font() {
  PDFArray widths;
  for (int i = 0; i < 95; ++i) widths.push_back(num(500));
  return PDFObject::make_dict(PDFDict::from_entries(
      {{"Type", name("Font")},
       {"Subtype", name("Type1")},
       {"BaseFont", name("BenchSans")},
       {"FirstChar", PDFObject::make_int(32)},
       {"LastChar", PDFObject::make_int(126)},
       {"Widths", PDFObject::make_array(std::move(widths))},
       {"FontDescriptor", PDFObject::make_dict(PDFDict::from_entries(
                              {{"Type", name("FontDescriptor")},
                               {"FontName", name("BenchSans")},
                               {"Descent", PDFObject::make_int(-200)}}))}}));
}

[[gnu::noinline]] PDFObject stream_object(PDFDict attrs, const std::string& data) {
  return PDFObject::make_stream(
      PDFStream(std::move(attrs), std::vector<std::uint8_t>(data.begin(), data.end())));
}

struct Shape {
  std::string content;
  std::vector<std::pair<std::string, std::string>> forms;  // name, content
};

PDFDict resources(const Shape& s) {
  std::vector<PDFDict::Entry> res{
      {"Font", PDFObject::make_dict(PDFDict::from_entries({{"F1", simple_font()}}))}};
  if (!s.forms.empty()) {
    std::vector<PDFDict::Entry> xo;
    for (const auto& [n, c] : s.forms) {
      PDFArray bbox;
      for (double v : {0.0, 0.0, 612.0, 792.0}) bbox.push_back(num(v));
      PDFDict attrs = PDFDict::from_entries({{"Type", name("XObject")},
                                             {"Subtype", name("Form")},
                                             {"BBox", PDFObject::make_array(std::move(bbox))}});
      xo.emplace_back(n, stream_object(std::move(attrs), c));
    }
    res.emplace_back("XObject", PDFObject::make_dict(PDFDict::from_entries(std::move(xo))));
  }
  return PDFDict::from_entries(std::move(res));
}

// Text squashed onto a line: a matrix without height, every glyph a sliver of one diagonal.
Shape squashed(std::size_t n) {
  Shape s{"377 5 0 0 0 0 cm BT /F1 11.1 Tf ", {}};
  for (std::size_t i = 0; i < n; ++i) s.content += "(a) Tj ";
  s.content += "ET";
  return s;
}

// Lines that overlap one another without aligning: each line one unit below the last and
// further right than the alignment tolerance, so every line overlaps its ten nearest.
Shape overlapping(std::size_t n) {
  Shape s{"BT /F1 10 Tf 10 780 Td\n", {}};
  for (std::size_t i = 0; i < n; ++i) s.content += "7 -6 Td (abcdefgh) Tj\n";
  s.content += "ET";
  return s;
}

// Many characters from little content: a form of 1,000 characters run `runs` times (through a
// form of 100 runs of it when runs > 100).
Shape many_chars(std::size_t runs) {
  Shape s;
  std::string leaf = "BT /F1 10 Tf 100 400 Td ";
  for (int i = 0; i < 100; ++i) leaf += "(abcdefghij) Tj ";
  leaf += "ET";
  s.forms.emplace_back("X0", leaf);
  std::string mid;
  for (int i = 0; i < 100; ++i) mid += "/X0 Do ";
  s.forms.emplace_back("X1", mid);
  for (std::size_t i = 0; i < runs / 100; ++i) s.content += "/X1 Do ";
  for (std::size_t i = 0; i < runs % 100; ++i) s.content += "/X0 Do ";
  return s;
}

// Many characters from little content: one string shown n / 10 times.
Shape repeated(std::size_t n) {
  Shape s{"BT /F1 10 Tf 100 400 Td ", {}};
  for (std::size_t i = 0; i < n / 10; ++i) s.content += "(abcdefghij) Tj ";
  s.content += "ET";
  return s;
}

// Characters scattered over the page: `1 0 0 1 x y Tm (ab) Tj`, n times.
Shape scattered(std::size_t n) {
  Shape s{"BT /F1 1 Tf\n", {}};
  std::mt19937 rng(1);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "1 0 0 1 %u %u Tm (ab) Tj\n", static_cast<unsigned>(rng() % 612), static_cast<unsigned>(rng() % 792));
    s.content += buf;
  }
  s.content += "ET";
  return s;
}

struct Outcome {
  double s = 0;
  double peak_mib = 0;
  std::size_t chars = 0, boxes = 0;
  bool grouped = false;
};

// Characters kept (in text boxes, or left loose in figures) and text boxes.
void count(const LTLayoutContainer& c, Outcome& o) {
  for (const LTItem& i : c.items) {
    if (auto* b = std::get_if<TextBoxType>(&i)) {
      ++o.boxes;
      for (const char ch : box_text(*b)) o.chars += ch != ' ' && ch != '\n';
    } else if (std::holds_alternative<LTChar>(i)) {
      ++o.chars;
    } else if (auto* f = std::get_if<Owned<LTFigure>>(&i)) {
      count((*f)->container, o);
    }
  }
}

Outcome run(const Shape& shape) {
  PageArena arena;
  const PDFDict res = resources(shape);
  g_counting.store(true);
  const long long base = g_live.load();
  g_peak.store(base);
  const auto t0 = Clock::now();
  Outcome o;
  {
    PDFPageAggregator dev(LAParams{}, 1, arena);
    PDFResourceManager mgr = PDFResourceManager::with_caching(false);
    InterpreterOptions opts;
    opts.font_factory = document_font_factory();
    PDFPageInterpreter<PDFPageAggregator> interp(mgr, dev, std::move(opts));
    ContentPage p;
    p.pageid = 1;
    p.mediabox = Rect{0, 0, 612, 792};
    p.resources = res;
    p.contents.push_back(PdfBytes::copy_of(std::string_view(shape.content)));
    interp.process_page(p, nullptr);
    o.s = std::chrono::duration<double>(Clock::now() - t0).count();
    o.peak_mib = static_cast<double>(g_peak.load() - base) / (1 << 20);
    if (dev.result) {
      o.grouped = dev.result->groups().has_value();
      count(dev.result->container, o);
    }
  }
  g_counting.store(false);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    Shape (*make)(std::size_t);
    std::size_t sizes[3];
  };
  const Case cases[] = {
      {"squashed Tj", squashed, {4000, 8000, 16000}},
      {"overlapping lines", overlapping, {1000, 2000, 4000}},
      {"repeated Tj chars", repeated, {100000, 400000, 1600000}},
      {"form runs x1000 chars", many_chars, {100, 400, 1600}},
      {"scattered Tm Tj", scattered, {12500, 25000, 50000}},
  };
  std::printf("%-22s %9s %10s %10s %10s %8s %8s %s\n", "shape", "n", "content", "seconds",
              "peak MiB", "chars", "boxes", "hierarchy");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    for (std::size_t n : c.sizes) {
      const Shape s = c.make(n);
      std::size_t bytes = s.content.size();
      for (const auto& f : s.forms) bytes += f.second.size();
      const Outcome o = run(s);
      std::printf("%-22s %9zu %10zu %10.3f %10.1f %8zu %8zu %s\n", c.name, n, bytes, o.s,
                  o.peak_mib, o.chars, o.boxes, o.grouped ? "yes" : "no");
      std::fflush(stdout);
    }
  }
  return 0;
}
