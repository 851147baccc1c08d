// Memory a small file can ask for, counted as heap bytes alive at once (the replacement operator
// new of heap_counter.hpp serves this whole test program and counts only when a test asks).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "api/page_stream.hpp"
#include "document/flate.hpp"
#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "hostile/hostile_shapes.hpp"
#include "limits.hpp"

#include "../../../bench/heap_counter.hpp"

namespace quarnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The most heap bytes alive at once while `fn` runs, over what was alive before.
template <typename Fn>
long long peak_while(Fn&& fn) {
  g_counting.store(true);
  const long long base = g_live.load();
  g_peak.store(base);
  fn();
  g_counting.store(false);
  return g_peak.load() - base;
}

// The content streams of the one page of `pdf`, decoded; `peak` is the most heap the decoding
// held at once (the document, which holds the file, is open before it starts).
std::vector<Bytes> page_contents(const std::string& pdf, long long* peak) {
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()), "", 16);
  EXPECT_TRUE(doc.has_value());
  if (!doc) return {};
  auto page = PDFPage::get_page_by_index(**doc, 0);
  EXPECT_TRUE(page.has_value());
  if (!page) return {};
  std::vector<Bytes> out;
  *peak = peak_while([&] { out = PDFPage::get_contents(*page, **doc); });
  return out;
}

TEST(HostileFlate, ChainGivesWhatInflatingStageByStageGives) {
  // Inflating a stage's output as it comes must keep what each whole stage would give: the
  // prefix before an error, the cut at the ceiling, nothing after the end of the stream.
  std::mt19937 rng(14);
  Bytes text;
  for (int i = 0; i < 100000; ++i) text.push_back(static_cast<std::uint8_t>("abc \n()"[rng() % 7]));
  const Bytes once = bytes_of(hostile::deflate_bytes(std::string(text.begin(), text.end())));
  const Bytes twice = bytes_of(hostile::deflate_bytes(std::string(once.begin(), once.end())));
  const Bytes thrice = bytes_of(hostile::deflate_bytes(std::string(twice.begin(), twice.end())));
  auto stage_by_stage = [](Bytes data, std::size_t stages, std::size_t max) {
    for (std::size_t k = 0; k < stages; ++k) data = flate_decode(data, max);
    return data;
  };
  struct Case {
    const char* what;
    Bytes data;
    std::size_t stages;
    std::size_t max;
  };
  std::vector<Case> cases = {
      {"two stages", twice, 2, limits::kMaxDecodedStreamBytes},
      {"three stages", thrice, 3, limits::kMaxDecodedStreamBytes},
      {"cut by the ceiling", twice, 2, 50000},
      {"inner stage cut by the ceiling", twice, 2, once.size() / 2},
      {"outer data cut short", Bytes(twice.begin(), twice.begin() + twice.size() / 2), 2,
       limits::kMaxDecodedStreamBytes},
      {"trailing bytes", [&] { Bytes b = twice; b.insert(b.end(), 100, 'x'); return b; }(), 2,
       limits::kMaxDecodedStreamBytes},
      {"not zlib at all", Bytes(300, 'q'), 2, limits::kMaxDecodedStreamBytes},
      {"empty", Bytes{}, 2, limits::kMaxDecodedStreamBytes},
  };
  // Damage inside the inner stream (so the outer stage succeeds and the inner one fails part
  // way) and inside the outer one.
  for (int i = 0; i < 25; ++i) {
    Bytes inner = once;
    inner[2 + rng() % (inner.size() - 2)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    cases.push_back({"damaged inner stream",
                     bytes_of(hostile::deflate_bytes(std::string(inner.begin(), inner.end()))), 2,
                     limits::kMaxDecodedStreamBytes});
    Bytes outer = twice;
    outer[2 + rng() % (outer.size() - 2)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    cases.push_back({"damaged outer stream", outer, 2, limits::kMaxDecodedStreamBytes});
  }
  for (const Case& c : cases) {
    const Bytes expected = stage_by_stage(c.data, c.stages, c.max);
    const Bytes got = flate_decode_chain(c.data, c.stages, c.max);
    ASSERT_EQ(got.size(), expected.size()) << c.what;
    ASSERT_TRUE(got == expected) << c.what;
  }
}

TEST(HostileFlate, FlateOfFlateBombHoldsOneCappedBufferAndAHalf) {
  // 1 GiB of spaces inflated twice: a file of 2 KB whose content stops at the decoded ceiling.
  // The output once doubled past the ceiling and, with the stage before it and the copies
  // around it, held about four capped buffers at once.
  const std::string pdf = hostile::flate_bomb_pdf(std::size_t{1} << 30);
  ASSERT_LT(pdf.size(), 4096u);
  long long peak = 0;
  const std::vector<Bytes> contents = page_contents(pdf, &peak);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].size(), limits::kMaxDecodedStreamBytes);
  EXPECT_EQ(contents[0].front(), ' ');
  EXPECT_LE(peak, static_cast<long long>(limits::kMaxDecodedStreamBytes / 2 * 3 + (1 << 20)));
}

TEST(HostileFlate, InnerStagesAreNotHeldWhole) {
  // 8 MiB that do not compress, inflated three times: no stage's whole output but the last is
  // ever alive, and the last grows to its size in doublings without passing it.
  std::mt19937 rng(3);
  std::string noise(std::size_t{8} << 20, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  const std::string one = hostile::deflate_bytes(noise);
  const std::string two = hostile::deflate_bytes(one);
  const std::string three = hostile::deflate_bytes(two);
  hostile::ShapeWriter w = hostile::one_page("");
  w.stream(4, "/Filter [/FlateDecode /FlateDecode /FlateDecode]", three);
  const std::string pdf = w.finish();
  long long peak = 0;
  const std::vector<Bytes> contents = page_contents(pdf, &peak);
  ASSERT_EQ(contents.size(), 1u);
  ASSERT_TRUE(contents[0] == bytes_of(noise));
  EXPECT_LE(peak, static_cast<long long>(noise.size() / 2 * 3 + (1 << 20)));
}

TEST(HostileLayoutMemory, PageAtTheItemCapStaysWithinTheWorkBudget) {
  // Files of a few KB whose one page asks for several times the graphic-item cap: the page
  // stops at the cap, and what the page road's layout holds for it (every item, with its colour,
  // dashes and path) stays well within the Work budget of 512 MiB, which the Python objects of
  // the same items share. Up to 1.6 KB an item (an image draw with its figure): at a cap of
  // 250,000 a page held 234-401 MiB here, 720-860 MiB with its Python objects.
  const std::string separation =
      "<< /CS0 [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
      "/C1 [0 1 1 0] /N 1 >>] >>";
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto page = [](const std::string& content, const std::string& resources) {
    hostile::ShapeWriter w = hostile::one_page("", resources);
    w.stream(4, "/Filter /FlateDecode", hostile::deflate_bytes(content));
    return w;
  };
  struct Case {
    const char* what;
    std::string pdf;
  };
  std::vector<Case> cases;
  {
    hostile::ShapeWriter w = page(repeat("/Im Do\n", 1000000), "<< /XObject << /Im 5 0 R >> >>");
    w.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                "/ColorSpace /DeviceGray", "\x80");
    cases.push_back({"1x1 images drawn by the page", w.finish()});
  }
  {
    hostile::ShapeWriter w = page("/Fm Do", "<< /XObject << /Fm 5 0 R >> >>");
    w.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /ColorSpace " +
                    separation + " >> /Filter /FlateDecode",
             hostile::deflate_bytes("/CS0 cs 0.5 scn\n" + repeat("1 1 2 2 re f\n", 600000)));
    cases.push_back({"fills in a Separation through a form", w.finish()});
  }
  cases.push_back({"dashed curves stroked in a Separation",
                   page("/CS0 CS 0.5 SCN [3 2] 0 d 2 w\n" + repeat("0 0 m 5 5 l 10 0 l S\n", 600000),
                        "<< /ColorSpace " + separation + " >>")
                       .finish()});
  for (const Case& c : cases) {
    ASSERT_LT(c.pdf.size(), 40000u) << c.what;
    auto doc = PDFDocument::new_with_cache(
        std::span(reinterpret_cast<const std::uint8_t*>(c.pdf.data()), c.pdf.size()), "", 16);
    ASSERT_TRUE(doc.has_value()) << c.what;
    std::shared_ptr<const PDFDocument> shared = std::move(*doc);
    std::size_t items = 0;
    const long long peak = peak_while([&] {
      auto pages = extract_pages_with_document(shared, ExtractOptions{});
      ASSERT_TRUE(pages.has_value()) << c.what;
      ASSERT_EQ(pages->size(), 1u);
      // Graphic items: the figure of each image draw holds the image.
      for (const LTItem& item : pages->front().container.items) {
        const auto* figure = std::get_if<Owned<LTFigure>>(&item);
        items += figure != nullptr ? (*figure)->container.items.size() : 1;
      }
    });
    EXPECT_GE(items, limits::kMaxGraphicItemsPerPage) << c.what;  // the page is at the cap
    EXPECT_LE(peak, 192ll << 20) << c.what << ": " << (peak >> 20) << " MiB for " << items << " items";
  }
}

}  // namespace
}  // namespace quarnel
