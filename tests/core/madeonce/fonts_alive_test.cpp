// What a road holds of fonts and their parts while it reads a long document: what its pages in
// flight use plus the caches' recent sets, never every font it met; and a part that the fonts
// of every page share is made once, found again through the fonts holding it. Counted, on one
// worker, over 2,000 pages each with 10 fonts of its own, and over the twin whose fonts all
// share one large width run, one Differences array and one ToUnicode map.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/extract_options.hpp"
#include "api/page_stream.hpp"
#include "api/pages_images.hpp"
#include "api/table_extract.hpp"
#include "api/table_fixtures.hpp"
#include "api/table_stream.hpp"
#include "api/text_extract.hpp"
#include "api/worker_pool.hpp"
#include "document/pdf_document.hpp"
#include "limits.hpp"
#include "madeonce/one_worker.hpp"
#include "madeonce/pdf_writer.hpp"
#include "table/table_settings.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

constexpr std::size_t kPages = 2000;
constexpr std::size_t kFontsPerPage = 10;

using test::open;
using test::ref;
using test::Writer;

std::string to_unicode() {
  // Code 65 as "Z", for the one-byte codes of a simple font and the two-byte ones of Identity-H.
  return "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange "
         "1 beginbfchar <0041> <005A> endbfchar endcmap";
}

// kPages pages, each with kFontsPerPage fonts written in it: half Type0 fonts with a /W, half
// Type1 fonts with a Differences encoding, all with a ToUnicode map. `shared`: every font's
// width run, Differences array and ToUnicode map are one object each (the run 65,536 numbers);
// otherwise each font has its own, small.
std::string fonts_document(bool shared) {
  Writer w;
  const std::uint32_t catalog = w.reserve();
  const std::uint32_t tree = w.reserve();
  std::uint32_t run = 0, diffs = 0, tu = 0;
  if (shared) {
    std::string numbers = "[";
    for (std::size_t i = 0; i < 65536; ++i) numbers += "500 ";
    run = w.add(numbers + "]");
    diffs = w.add("[65 /Z /Y /X]");
    tu = w.add_stream(to_unicode());
  }
  std::string kids;
  for (std::size_t p = 0; p < kPages; ++p) {
    std::string fonts, content = "BT 72 700 Td ";
    for (std::size_t f = 0; f < kFontsPerPage; ++f) {
      const std::string name = "F" + std::to_string(f);
      const bool type0 = f % 2 == 0;
      std::string w_ref, d_ref, t_ref;
      if (shared) {
        w_ref = ref(run);
        d_ref = ref(diffs);
        t_ref = ref(tu);
      } else {
        w_ref = ref(w.add("[" + std::to_string(400 + p % 100) + " 500 600]"));
        d_ref = ref(w.add("[65 /Z /Y /" + std::string(1, static_cast<char>('A' + f)) + "]"));
        t_ref = ref(w.add_stream(to_unicode()));
      }
      std::string font;
      if (type0) {
        font = "<< /Type /Font /Subtype /Type0 /BaseFont /Shape /Encoding /Identity-H "
               "/ToUnicode " + t_ref +
               " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shape "
               "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
               "/W [65 " + w_ref + "] >>] >>";
        content += "/" + name + " 12 Tf <0041> Tj ";
      } else {
        font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " + t_ref +
               " /Encoding << /Differences " + d_ref + " >> >>";
        content += "/" + name + " 12 Tf (A) Tj ";
      }
      fonts += "/" + name + " " + font + " ";
    }
    const std::uint32_t contents = w.add_stream(content + "ET");
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << " + fonts +
                      ">> >> /Contents " + ref(contents) + " >>")) + " ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
  return w.finish(catalog);
}

constexpr std::array kKinds = {MadeKind::Font,     MadeKind::WidthTable, MadeKind::WidthRun,
                               MadeKind::TextMap,  MadeKind::Encoding,   MadeKind::Differences};

// What may be alive of each kind at any moment with one page in flight: its fonts, and their
// parts (a font holds at most one of each kind but text maps, of which it may hold two: its
// ToUnicode map and its program's), beside the recent sets of the call's fonts (each font
// holding its parts) and of each part cache.
std::uint64_t alive_bound(MadeKind kind) {
  const std::uint64_t fonts = kFontsPerPage + limits::kMaxRecentFonts;
  if (kind == MadeKind::Font) return fonts;
  const std::uint64_t per_font = kind == MadeKind::TextMap ? 2 : 1;
  return fonts * per_font + limits::kMaxRecentFontParts;
}

std::string too_many_alive(const char* when) {
  std::string out;
  for (MadeKind kind : kKinds) {
    const std::uint64_t now = alive_count(kind);
    if (now > alive_bound(kind))
      out += std::string(" ") + when + ": kind " + std::to_string(static_cast<int>(kind)) +
             " alive " + std::to_string(now) + " > " + std::to_string(alive_bound(kind));
  }
  return out;
}

enum class Road { PageStream, TableStream, Text, Tables, Images };
constexpr const char* kRoadNames[] = {"page stream", "table stream", "text", "tables", "images"};

// Runs `road` over a fresh document of `pdf`, checking after each page a stream hands out what
// is alive; the most alive at once over the call are checked after it.
void run_and_count(const std::string& pdf, Road road, bool shared) {
  SCOPED_TRACE(std::string(kRoadNames[static_cast<int>(road)]) +
               (shared ? " road, shared parts" : " road, fonts of their own"));
  count_alive(true);
  std::array<std::uint64_t, kKinds.size()> made_before{};
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    made_before[k] = made_count(kKinds[k]);
    reset_alive_peak(kKinds[k]);
  }
  auto doc = open(pdf);
  ASSERT_TRUE(doc);
  std::size_t pages = 0;
  std::string over;
  switch (road) {
    case Road::PageStream: {
      auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{});
      ASSERT_TRUE(stream.has_value());
      while (auto page = stream->next()) {
        ASSERT_TRUE(page->has_value());
        ++pages;
        if (over.empty()) over = too_many_alive(("after page " + std::to_string(pages)).c_str());
      }
      break;
    }
    case Road::TableStream: {
      auto stream = extract_tables_stream_from_doc_with_geometries(
          doc, ExtractOptions{}, TableSettings{}, test::geometries(*doc));
      ASSERT_TRUE(stream.has_value());
      while (auto item = stream->next()) {
        ASSERT_TRUE(item->has_value());
        ++pages;
        if (over.empty()) over = too_many_alive(("after page " + std::to_string(pages)).c_str());
      }
      break;
    }
    case Road::Text: {
      auto text = extract_text_with_document(doc, ExtractOptions{});
      ASSERT_TRUE(text.has_value());
      // Every page shows its "A" through its fonts' maps.
      std::size_t z = 0;
      for (char c : *text) z += c == 'Z';
      EXPECT_EQ(z, kPages * kFontsPerPage);
      pages = kPages;
      break;
    }
    case Road::Tables: {
      auto tables = extract_tables_with_document_geometries(
          doc, ExtractOptions{}, TableSettings{}, test::geometries(*doc));
      ASSERT_TRUE(tables.has_value());
      pages = tables->size();
      break;
    }
    case Road::Images: {
      // One directory a process: the sanitizer builds run these tests beside the release build.
      const auto dir = std::filesystem::path(::testing::TempDir()) /
                       ("fonts_alive_images-" + std::to_string(::getpid()));
      std::filesystem::remove_all(dir);
      auto out = extract_pages_with_images_with_document(doc, ExtractOptions{}, dir.string());
      ASSERT_TRUE(out.has_value());
      pages = out->size();
      std::filesystem::remove_all(dir);
      break;
    }
  }
  EXPECT_EQ(pages, kPages);
  EXPECT_EQ(over, "");
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    EXPECT_LE(alive_peak(kKinds[k]), alive_bound(kKinds[k]))
        << "kind " << static_cast<int>(kKinds[k]) << " most alive at once";
  }
  if (shared) {
    // The run, the Differences array and the ToUnicode map are each made once, whatever the
    // number of fonts and pages that use them.
    for (MadeKind kind : {MadeKind::WidthRun, MadeKind::Differences, MadeKind::TextMap}) {
      const std::size_t k = std::find(kKinds.begin(), kKinds.end(), kind) - kKinds.begin();
      EXPECT_EQ(made_count(kind) - made_before[k], 1u) << "kind " << static_cast<int>(kind);
    }
  }
}

class FontsAlive : public ::testing::TestWithParam<bool> {};

TEST_P(FontsAlive, RoadsHoldWhatPagesInFlightUse) {
  const bool shared = GetParam();
  const std::string pdf = fonts_document(shared);
  test::OneWorker one;
  ASSERT_EQ(default_thread_count(), 1u);
  for (Road road : {Road::PageStream, Road::TableStream, Road::Text, Road::Tables, Road::Images})
    run_and_count(pdf, road, shared);
}

INSTANTIATE_TEST_SUITE_P(Files, FontsAlive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedParts" : "FontsOfTheirOwn";
                         });

}  // namespace
}  // namespace quarnel
