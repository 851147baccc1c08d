// Speed of the font text path on generated input: ToUnicode parsing (a font is rebuilt for every
// page that uses it) and the per-character work of the layout device (decode, to_unichr,
// char_width). Run with `taskset -c 0` for per-core figures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "font/cid_font.hpp"
#include "font/tounicode_parser.hpp"

namespace quarnel {
namespace {

// Repeats work for at least one second, where units is the amount one run handles. The results are
// summed into sink and its last digit is printed, so the compiler can't drop the work as unused.
template <typename F>
void measure(const char* name, double units, const char* unit, F&& work) {
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  double seconds = 0;
  std::size_t sink = 0;
  do {
    sink += work();
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 1.0);
  std::printf("%-34s %10.1f %s/s  (%d runs, %zu)\n", name, units * runs / seconds, unit, runs,
              sink % 10);
}

// The mask keeps the value to 16 bits, so the result is exactly four digits: 0x4E00 + 4999 gives
// 6187.
std::string hex4(std::uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

}  // namespace
}  // namespace quarnel

int main() {
  using namespace quarnel;
  // A ToUnicode map as subsetting producers write it: bfchar blocks of 100 and some ranges.
  std::string cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n";
  // A multiple of both 100 and 50, so the bfchar blocks here and the width runs below each cover 0
  // to 4999 exactly.
  const std::uint32_t glyphs = 5000;
  for (std::uint32_t g = 0; g < glyphs; g += 100) {
    cmap += "100 beginbfchar\n";
    for (std::uint32_t k = g; k < g + 100; ++k)
      cmap += "<" + hex4(k) + "> <" + hex4(0x4E00 + k) + ">\n";
    cmap += "endbfchar\n";
  }
  // These codes lie above the last bfchar code, 0x1387, so no code is mapped twice. The first
  // range counts up from its start (6001 maps to 0042), and the second lists a target for each
  // code.
  cmap +=
      "2 beginbfrange\n<6000> <60FF> <0041>\n<7000> <7002> [<0061> <0062> <0063>]\nendbfrange\n";
  cmap += "endcmap\nend\nend\n";
  // The span only borrows the string's storage, so cmap must not change from here on.
  const auto cmap_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(cmap.data()), cmap.size());
  measure("parse_tounicode_cmap", static_cast<double>(cmap.size()) / 1e6, "MB",
          [&] { return parse_tounicode_cmap(cmap_bytes).cid2unichr.size(); });

  // A composite font (Identity-H, ToUnicode, W) and a simple font (WinAnsi, Widths).
  PDFArray w;
  // Each entry is a first CID followed by the widths of 50 consecutive CIDs. CID 123 falls in the
  // run starting at 100, at k = 23, and gets width 523.
  for (std::int64_t c = 0; c < glyphs; c += 50) {
    PDFArray run;
    for (int k = 0; k < 50; ++k) run.push_back(PDFObject::make_int(500 + k));
    w.push_back(PDFObject::make_int(c));
    w.push_back(PDFObject::make_array(std::move(run)));
  }
  PDFDict type0;
  type0.set("Encoding", PDFObject::make_name("Identity-H"));
  type0.set("W", PDFObject::make_array(std::move(w)));
  const PDFCIDFont cid_font = PDFCIDFont::new_with_ttf_and_cid2unicode(type0, cmap_bytes, {}, true,
                                                                       std::string("F1"), nullptr);
  PDFDict simple;
  simple.set("Encoding", PDFObject::make_name("WinAnsiEncoding"));
  simple.set("BaseFont", PDFObject::make_name("Helvetica"));
  const PDFCIDFont simple_font = PDFCIDFont::create(simple, std::nullopt);

  std::mt19937 rng(1);
  std::vector<std::uint8_t> two_byte, one_byte;
  for (int i = 0; i < (1 << 20); ++i) {
    const std::uint32_t g = rng() % glyphs;
    // High byte first, as Identity-H reads its two-byte codes: 4999 becomes 0x13 0x87.
    two_byte.push_back(static_cast<std::uint8_t>(g >> 8));
    two_byte.push_back(static_cast<std::uint8_t>(g));
    // 32 + 0..94 stays within printable ASCII, 32 to 126.
    one_byte.push_back(static_cast<std::uint8_t>(32 + rng() % 95));
  }
  // The CID list is local, so its growth is part of every timed run. Text sizes and widths both go
  // into the return value, which keeps the two lookups in use.
  const auto per_char = [](const PDFCIDFont& font, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint32_t> cids;
    font.decode_into(data, cids);
    std::size_t n = 0;
    double width = 0;
    for (std::uint32_t cid : cids) {
      if (auto t = font.to_unichr(cid)) n += t->size();
      width += font.char_width(cid);
    }
    return n + static_cast<std::size_t>(width);
  };
  // The unit is characters, not bytes: both inputs hold 1 << 20 codes, though two_byte is twice as
  // long.
  measure("type0 decode+to_unichr+width", (1 << 20) / 1e6, "Mchar",
          [&] { return per_char(cid_font, two_byte); });
  measure("simple decode+to_unichr+width", (1 << 20) / 1e6, "Mchar",
          [&] { return per_char(simple_font, one_byte); });
  return 0;
}
