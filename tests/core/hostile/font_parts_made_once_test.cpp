// What fonts are made of is made once per document from where it is written, however it is
// named: by many resource names, by many pages through one shared dictionary, by many distinct
// fonts sharing one inner object, written in place or by reference. Counted, not timed: the
// pages of each file are laid out one after another on this thread, with one call's shared
// fonts, and the process-wide counts of what was made are compared before and after.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/text_extract.hpp"
#include "document/pdf_document.hpp"
#include "font/font_part_cache.hpp"
#include "hostile/hostile_shapes.hpp"
#include "hostile/lay_out_pages.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

constexpr std::array kKinds = {MadeKind::Font,     MadeKind::Encoding, MadeKind::Differences,
                               MadeKind::WidthTable, MadeKind::WidthRun, MadeKind::TextMap};

struct Made {
  std::array<std::uint64_t, kKinds.size()> n{};
  static Made now() {
    Made m;
    for (std::size_t i = 0; i < kKinds.size(); ++i) m.n[i] = made_count(kKinds[i]);
    return m;
  }
  std::uint64_t since(const Made& before, MadeKind kind) const {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
      if (kKinds[i] == kind) return n[i] - before.n[i];
    return 0;
  }
};

std::shared_ptr<PDFDocument> open(const std::string& bytes) {
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

// Lays out every page on this thread with one call's shared fonts; what was made meanwhile.
Made lay_out_on_one_worker(const std::shared_ptr<PDFDocument>& doc) {
  const Made before = Made::now();
  test::lay_out_every_page(doc);
  Made after = Made::now();
  for (std::size_t i = 0; i < kKinds.size(); ++i) after.n[i] -= before.n[i];
  return after;
}

std::uint64_t of(const Made& m, MadeKind kind) { return m.since(Made{}, kind); }

// Pages 3.. (`pages` of them), each with `resources`, all drawing the content object 2.
hostile::ShapeWriter pages_pdf(std::size_t pages, const std::string& content,
                               const std::string& resources) {
  hostile::ShapeWriter w;
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) kids += std::to_string(10 + p) + " 0 R ";
  w.obj(1, "<< /Type /Catalog /Pages 3 0 R >>");
  w.stream(2, "", content);
  w.obj(3, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (std::size_t p = 0; p < pages; ++p)
    w.obj(static_cast<std::uint32_t>(10 + p),
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 2 0 R /Resources " +
              resources + " >>");
  return w;
}

// An array of `n` glyph names, the first given at code 97.
std::string differences(std::size_t n) {
  std::string out = "[97";
  for (std::size_t i = 0; i < n; ++i) out += i % 2 ? " /b" : " /a";
  return out + "]";
}

TEST(FontPartsMadeOnce, EncodingInPlaceNamedByManyResourceNames) {
  const std::size_t names = 2000;
  std::string fonts, content = "BT 10 10 Td ";
  for (std::size_t i = 0; i < names; ++i) {
    fonts += "/F" + std::to_string(i) + " 5 0 R ";
    content += "/F" + std::to_string(i) + " 1 Tf (a) Tj ";
  }
  hostile::ShapeWriter w = pages_pdf(1, content + "ET", "<< /Font << " + fonts + ">> >>");
  w.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences 6 0 R "
           ">> >>");
  w.obj(6, differences(5000));
  const auto doc = open(w.finish());
  ASSERT_TRUE(doc);
  const Made made = lay_out_on_one_worker(doc);
  EXPECT_EQ(of(made, MadeKind::Font), 1u);  // it names itself, so no resource name makes another
  EXPECT_EQ(of(made, MadeKind::Encoding), 1u);
  EXPECT_EQ(of(made, MadeKind::Differences), 1u);
  // The text is the Differences' own.
  auto text = extract_text_with_document(doc, ExtractOptions{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 4), "aaaa");
}

TEST(FontPartsMadeOnce, DistinctFontsShareOneDifferencesArray) {
  // Each font its own object, its Encoding written in it: one encoding a font, each a 256-code
  // table laid over the one table of the shared array.
  const std::size_t count = 300;
  std::string fonts, content = "BT 10 10 Td ";
  hostile::ShapeWriter w;
  for (std::size_t i = 0; i < count; ++i) {
    fonts += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    content += "/F" + std::to_string(i) + " 1 Tf (a) Tj ";
  }
  w = pages_pdf(1, content + "ET", "<< /Font << " + fonts + ">> >>");
  for (std::size_t i = 0; i < count; ++i)
    w.obj(static_cast<std::uint32_t>(100 + i),
          "<< /Type /Font /Subtype /" + std::string(i % 2 ? "Type3" : "Type1") +
              " /BaseFont /Helvetica /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
              "/FontBBox [0 0 1 1] /Encoding << /Differences 6 0 R >> >>");
  w.obj(6, differences(5000));
  const auto doc = open(w.finish());
  ASSERT_TRUE(doc);
  const Made made = lay_out_on_one_worker(doc);
  EXPECT_EQ(of(made, MadeKind::Font), count);
  EXPECT_EQ(of(made, MadeKind::Encoding), count);
  EXPECT_EQ(of(made, MadeKind::Differences), 1u);
}

TEST(FontPartsMadeOnce, FontInPlaceInADictionarySharedByPages) {
  // A Type0 font with its descendant and widths written in place, in one /Font object that
  // every page names: built once for the call, its widths read once.
  const std::size_t pages = 300;
  std::string widths = "[1 [";
  for (std::size_t i = 0; i < 2000; ++i) widths += "500 ";
  widths += "]]";
  hostile::ShapeWriter w = pages_pdf(pages, "BT /F1 10 Tf 10 10 Td <0001> Tj ET",
                                     "<< /Font 5 0 R >>");
  w.obj(5, "<< /F1 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
           "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo "
           "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W " +
               widths + " >>] >> >>");
  const auto doc = open(w.finish());
  ASSERT_TRUE(doc);
  const Made made = lay_out_on_one_worker(doc);
  EXPECT_EQ(of(made, MadeKind::Font), 1u);
  EXPECT_EQ(of(made, MadeKind::WidthTable), 1u);
}

TEST(FontPartsMadeOnce, WidthArraysByReferenceAcrossManyFonts) {
  // Arrays given by reference inside the W of many distinct fonts: a run an array, a table a
  // distinct W, however many fonts share each.
  const std::size_t fonts_n = 200, arrays = 20;
  std::string fonts, content = "BT 10 10 Td ";
  hostile::ShapeWriter w;
  for (std::size_t i = 0; i < fonts_n; ++i) {
    fonts += "/F" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    content += "/F" + std::to_string(i) + " 1 Tf <0001> Tj ";
  }
  w = pages_pdf(2, content + "ET", "<< /Font << " + fonts + ">> >>");
  for (std::size_t i = 0; i < fonts_n; ++i)
    w.obj(static_cast<std::uint32_t>(100 + i),
          "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts "
          "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry "
          "(Adobe) /Ordering (Identity) /Supplement 0 >> /W [0 " +
              std::to_string(1000 + i % arrays) + " 0 R] >>] >>");
  std::string numbers = "[";
  for (std::size_t i = 0; i < 4000; ++i) numbers += "600 ";
  for (std::size_t a = 0; a < arrays; ++a)
    w.obj(static_cast<std::uint32_t>(1000 + a), numbers + "]");
  const auto doc = open(w.finish());
  ASSERT_TRUE(doc);
  const Made made = lay_out_on_one_worker(doc);
  EXPECT_EQ(of(made, MadeKind::Font), fonts_n);
  EXPECT_EQ(of(made, MadeKind::WidthTable), fonts_n);  // each W is written in its own font
  EXPECT_EQ(of(made, MadeKind::WidthRun), arrays);
}

// An object width arrays name is read by one worker at a time, the others waiting for its read
// (then finding it where the document keeps it), and a read that fails lets the next one go.
// Reads of other objects go on meanwhile.
TEST(FontPartCacheReads, OneWorkerReadsAWidthObjectAtATime) {
  FontPartCache cache;
  std::atomic<int> inside{0}, most{0}, reads{0}, other_reads{0};
  const WidthRefResolver resolve = [&](const PDFObjRef& ref) -> std::shared_ptr<const PDFObject> {
    if (ref.objid == 2) {
      ++other_reads;
      return std::make_shared<const PDFObject>(PDFObject::null());
    }
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Long enough for other workers to ask meanwhile.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    --inside;
    if (reads++ == 0) throw std::runtime_error("the first read fails");
    return std::make_shared<const PDFObject>(PDFObject::null());
  };
  std::vector<std::thread> workers;
  std::atomic<int> failed{0};
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      try {
        EXPECT_NE(cache.width_object(PDFObjRef{1, 0}, resolve), nullptr);
      } catch (const std::runtime_error&) {
        ++failed;
      }
      EXPECT_NE(cache.width_object(PDFObjRef{2, 0}, resolve), nullptr);
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(reads.load(), 8);
  EXPECT_EQ(failed.load(), 1);
  EXPECT_EQ(other_reads.load(), 8);
}

// A cache past its bound finds again what its users still hold, and lets the rest go one at a
// time, the most recently used kept: it is never emptied whole.
TEST(FontPartCacheBound, FindsWhatIsAliveAndLetsGoOneAtATime) {
  // Room for about three tables of the size made here.
  FontPartCache cache(3 * 2 * 96, 1000);
  const auto table = [](double w) {
    WidthMap m;
    m.set(1, w);
    return m;
  };
  const auto key = [](std::uint32_t i) { return SourceKey::object(i).with_variant(1); };
  std::vector<std::shared_ptr<const WidthMap>> held;
  const std::uint64_t before = made_count(MadeKind::WidthTable);
  for (std::uint32_t i = 0; i < 100; ++i) held.push_back(cache.widths(key(i), [&] { return table(i); }));
  EXPECT_EQ(made_count(MadeKind::WidthTable) - before, 100u);
  // Far past the bound, every table still held is the one found.
  for (std::uint32_t i = 0; i < 100; ++i)
    EXPECT_EQ(cache.widths(key(i), [&] { return table(-1); }), held[i]);
  EXPECT_EQ(made_count(MadeKind::WidthTable) - before, 100u);
  EXPECT_LE(cache.recent_bytes(), 3u * 2 * 96);

  // Let go by their users: the most recent few are still found, the older ones made again.
  held.clear();
  for (std::uint32_t i = 97; i < 100; ++i) EXPECT_DOUBLE_EQ(*cache.widths(key(i), [&] {
                                                               return table(-1);
                                                             })->find(1),
                                                             i);
  EXPECT_EQ(made_count(MadeKind::WidthTable) - before, 100u);
  EXPECT_DOUBLE_EQ(*cache.widths(key(0), [&] { return table(-1); })->find(1), -1);
  EXPECT_EQ(made_count(MadeKind::WidthTable) - before, 101u);
}

}  // namespace
}  // namespace quarnel
