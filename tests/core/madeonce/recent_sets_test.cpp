// How each recent set degrades past its bound, counted on one worker: fonts (count and bytes),
// the font part caches (count and bytes, through width tables), and property lists (count and
// bytes). For each bound, files whose working set is 0.5, 1, 1.1, 2 and 4 times it:
// - every page using the same set: after the first page nothing is made again, whatever the
//   set's size (the page just laid out is held until the next one has taken what it needs);
// - pages taking turns over groups of the set: past the first round, each page makes at most
//   twice what the set is past the bound, plus one, never the whole group again;
// and after each page, what is alive of fonts and their parts is at most the page in flight,
// the page just laid out and the recent sets. One value twice the byte bound, named by every
// page, is made once.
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
#include "api/worker_pool.hpp"
#include "document/pdf_document.hpp"
#include "limits.hpp"
#include "madeonce/one_worker.hpp"
#include "madeonce/pdf_writer.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

using test::open;
using test::ref;
using test::Writer;

// The recent sets whose bounds are counted, each by the kind of value it holds.
enum class Bound {
  FontCount,       // fonts, by count: small simple fonts
  FontBytes,       // fonts, by bytes: Type0 fonts each with a /W of single-id ranges
  PartCount,       // width tables, by count: simple fonts each with a /Widths of its own
  PartBytes,       // width tables, by bytes: the FontBytes fonts, their tables counted
  PropertyCount,   // property lists, by count
  PropertyBytes,   // property lists, by bytes: each with a long string
};
constexpr const char* kBoundNames[] = {"font count",     "font bytes",     "part count",
                                       "part bytes",     "property count", "property bytes"};

MadeKind kind_of(Bound b) {
  switch (b) {
    case Bound::FontCount:
    case Bound::FontBytes: return MadeKind::Font;
    case Bound::PartCount:
    case Bound::PartBytes: return MadeKind::WidthTable;
    default: return MadeKind::PropertyList;
  }
}

// Ranges of one font's /W in the FontBytes and PartBytes files (about 96 bytes each, so about
// 1.9 MB a font), bytes of the string of one property list in the PropertyBytes files.
constexpr std::size_t kRangesPerFont = 20000;
constexpr std::size_t kStringBytes = 1 << 19;

// How many values of `b` make `times` its bound (by count, or by bytes, about).
std::size_t values_for(Bound b, double times) {
  double bound = 0;
  switch (b) {
    case Bound::FontCount: bound = limits::kMaxRecentFonts; break;
    case Bound::FontBytes: bound = double(limits::kMaxRecentFontBytes) / (kRangesPerFont * 96.0); break;
    case Bound::PartCount: bound = limits::kMaxRecentFontParts; break;
    case Bound::PartBytes: bound = double(limits::kMaxCachedFontPartBytes) / (kRangesPerFont * 96.0); break;
    case Bound::PropertyCount: bound = limits::kMaxRecentPropertyLists; break;
    case Bound::PropertyBytes: bound = double(limits::kMaxRecentPropertyListBytes) / kStringBytes; break;
  }
  return std::max<std::size_t>(1, static_cast<std::size_t>(bound * times + 0.5));
}

// The value `i` of a file of `b` as an object (what a page names), and how a page shows it.
struct Value {
  std::string resource;  // the entry of the page's resources: "/Name value"
  std::string show;      // what the content does with it
};

Value make_value(Writer& w, Bound b, std::size_t i) {
  const std::string name = "V" + std::to_string(i);
  switch (b) {
    case Bound::FontCount:
      return {"/" + name + " " + ref(w.add("<< /Type /Font /Subtype /Type1 /BaseFont /F" +
                                            std::to_string(i) + " >>")),
              "/" + name + " 1 Tf (A) Tj "};
    case Bound::PartCount:
      return {"/" + name + " " + ref(w.add("<< /Type /Font /Subtype /TrueType /BaseFont /F" +
                                            std::to_string(i) + " /FirstChar 65 /Widths [" +
                                            std::to_string(300 + i % 500) + "] >>")),
              "/" + name + " 1 Tf (A) Tj "};
    case Bound::FontBytes:
    case Bound::PartBytes: {
      std::string widths = "[";
      for (std::size_t c = 0; c < kRangesPerFont; ++c) {
        const std::string cs = std::to_string(c);
        widths += cs + " " + cs + " " + std::to_string(250 + (c + i) % 500) + " ";
      }
      widths += "]";
      const std::uint32_t desc = w.add(
          "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C /CIDSystemInfo << /Registry "
          "(Adobe) /Ordering (Identity) /Supplement 0 >> /W " + widths + " >>");
      return {"/" + name + " " + ref(w.add("<< /Type /Font /Subtype /Type0 /BaseFont /C "
                                            "/Encoding /Identity-H"
                                            " /DescendantFonts [" + ref(desc) + "] >>")),
              "/" + name + " 1 Tf <0041> Tj "};
    }
    case Bound::PropertyCount:
    case Bound::PropertyBytes: {
      const std::string text = b == Bound::PropertyBytes
                                   ? std::string(kStringBytes, static_cast<char>('a' + i % 26))
                                   : std::to_string(i);
      return {"/" + name + " " + ref(w.add("<< /Lang (" + text + ") >>")),
              "/Span /" + name + " BDC EMC "};
    }
  }
  return {};
}

// `pages` pages over `values` values of `b`: each page names and shows the values of
// group (page % groups), the values cut into `groups` groups in order.
std::string make_file(Bound b, std::size_t values, std::size_t groups, std::size_t pages) {
  Writer w;
  const std::uint32_t catalog = w.reserve();
  const std::uint32_t tree = w.reserve();
  std::vector<Value> all;
  for (std::size_t i = 0; i < values; ++i) all.push_back(make_value(w, b, i));
  const bool marked = b == Bound::PropertyCount || b == Bound::PropertyBytes;
  std::vector<std::uint32_t> resources, contents;
  for (std::size_t g = 0; g < groups; ++g) {
    std::string entries, content = marked ? "" : "BT ";
    for (std::size_t i = values * g / groups; i < values * (g + 1) / groups; ++i) {
      entries += all[i].resource + " ";
      content += all[i].show;
    }
    resources.push_back(w.add(std::string("<< ") + (marked ? "/Properties" : "/Font") +
                              " << " + entries + ">> >>"));
    contents.push_back(w.add_stream(content + (marked ? "" : "ET")));
  }
  std::string kids;
  for (std::size_t p = 0; p < pages; ++p) {
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] "
                      "/Resources " + ref(resources[p % groups]) + " /Contents " +
                      ref(contents[p % groups]) + " >>")) + " ";
  }
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
  return w.finish(catalog);
}

constexpr std::array kAliveKinds = {MadeKind::Font, MadeKind::WidthTable, MadeKind::TextMap};

// What may be alive of `kind` after a page of a file whose pages each use `per_page` values:
// the page in flight and the page just laid out (each value with up to two parts of a kind),
// and the recent sets: the call's fonts, each font holding its parts, and the part cache's.
std::uint64_t alive_bound(MadeKind kind, std::size_t per_page) {
  const std::uint64_t fonts = 2 * per_page + limits::kMaxRecentFonts;
  if (kind == MadeKind::Font) return fonts;
  return 2 * fonts + limits::kMaxRecentFontParts;
}

// Makes of `kind` over the page stream road (checking what is alive after each page) and over
// the images road, each over a fresh document of `pdf`.
struct Makes {
  std::uint64_t stream = 0;
  std::uint64_t images = 0;
  std::string over;  // what was alive past its bound, if anything
};

Makes run_roads(const std::string& pdf, MadeKind kind, std::size_t per_page) {
  Makes out;
  count_alive(true);
  {
    // What earlier calls left alive is not this file's.
    std::array<std::uint64_t, kAliveKinds.size()> alive_before{};
    for (std::size_t k = 0; k < kAliveKinds.size(); ++k) alive_before[k] = alive_count(kAliveKinds[k]);
    const std::uint64_t before = made_count(kind);
    auto doc = open(pdf);
    auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{});
    EXPECT_TRUE(stream.has_value());
    std::size_t pages = 0;
    while (auto page = stream->next()) {
      EXPECT_TRUE(page->has_value());
      ++pages;
      for (std::size_t i = 0; i < kAliveKinds.size(); ++i) {
        const MadeKind k = kAliveKinds[i];
        // Pages of earlier calls let go on a thread of their own may still be leaving.
        const std::uint64_t alive = alive_count(k);
        const std::uint64_t now = alive > alive_before[i] ? alive - alive_before[i] : 0;
        if (out.over.empty() && now > alive_bound(k, per_page))
          out.over = "after page " + std::to_string(pages) + ": kind " +
                     std::to_string(static_cast<int>(k)) + " alive " + std::to_string(now);
      }
    }
    out.stream = made_count(kind) - before;
  }
  count_alive(false);
  {
    const std::uint64_t before = made_count(kind);
    // One directory a process: the sanitizer builds run these tests beside the release build.
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     ("recent_sets_images-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto doc = open(pdf);
    auto pages = extract_pages_with_images_with_document(doc, ExtractOptions{}, dir.string());
    EXPECT_TRUE(pages.has_value());
    std::filesystem::remove_all(dir);
    out.images = made_count(kind) - before;
  }
  return out;
}

constexpr std::array kTimes = {0.5, 1.0, 1.1, 2.0, 4.0};
constexpr std::size_t kPages = 6;

class RecentSets : public ::testing::TestWithParam<Bound> {};

TEST_P(RecentSets, EveryPageUsingOneSetMakesItOnceWhateverItsSize) {
  const Bound b = GetParam();
  test::OneWorker one;
  ASSERT_EQ(default_thread_count(), 1u);
  for (double times : kTimes) {
    const std::size_t values = values_for(b, times);
    SCOPED_TRACE(std::string(kBoundNames[static_cast<int>(b)]) + " x" + std::to_string(times) +
                 ": " + std::to_string(values) + " values on every page");
    const Makes m = run_roads(make_file(b, values, 1, kPages), kind_of(b), values);
    EXPECT_EQ(m.stream, values);
    EXPECT_EQ(m.images, values);
    EXPECT_EQ(m.over, "");
  }
}

TEST_P(RecentSets, PagesTakingTurnsMakeAtMostTwiceTheExcessAPage) {
  const Bound b = GetParam();
  test::OneWorker one;
  ASSERT_EQ(default_thread_count(), 1u);
  // Groups of about a third of the bound, so that at 1.1 times it three groups pass the bound
  // by far less than a group: letting the oldest go would make each page's whole group again.
  const std::size_t group = std::max<std::size_t>(1, values_for(b, 0.37));
  for (double times : {1.1, 2.0, 4.0}) {
    const std::size_t groups =
        std::max<std::size_t>(2, (values_for(b, times) + group / 2) / group);
    const std::size_t values = groups * group;
    const std::size_t bound = values_for(b, 1.0);
    const std::size_t excess = values > bound ? values - bound : 0;
    const std::size_t pages = 3 * groups;
    SCOPED_TRACE(std::string(kBoundNames[static_cast<int>(b)]) + " x" + std::to_string(times) +
                 ": " + std::to_string(values) + " values in " + std::to_string(groups) +
                 " groups over " + std::to_string(pages) + " pages");
    const Makes m = run_roads(make_file(b, values, groups, pages), kind_of(b), group);
    // The first round makes every value; each later page at most twice the excess, plus one.
    const std::uint64_t most = values + (pages - groups) * (2 * excess + 1);
    EXPECT_LE(m.stream, most);
    EXPECT_LE(m.images, most);
    EXPECT_EQ(m.over, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, RecentSets,
                         ::testing::Values(Bound::FontCount, Bound::FontBytes, Bound::PartCount,
                                           Bound::PartBytes, Bound::PropertyCount,
                                           Bound::PropertyBytes),
                         [](const ::testing::TestParamInfo<Bound>& info) {
                           std::string name = kBoundNames[static_cast<int>(info.param)];
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// Two fonts whose /W is one in-place array of widths costing twice the part caches' byte bound,
// shown by every page: each table and each font is made once, not once a page.
TEST(RecentSetsTest, AValueTwiceTheByteBoundIsMadeOnceWhilePagesUseIt) {
  test::OneWorker one;
  const std::size_t widths = 2 * limits::kMaxCachedFontPartBytes / sizeof(double) + 1;
  Writer w;
  const std::uint32_t catalog = w.reserve();
  const std::uint32_t tree = w.reserve();
  std::string array = "[0 [";
  array.reserve(widths * 4 + 16);
  for (std::size_t i = 0; i < widths; ++i) array += "500 ";
  array += "]]";
  std::string fonts;
  for (int f = 0; f < 2; ++f) {
    fonts += "/F" + std::to_string(f) + " " +
             ref(w.add("<< /Type /Font /Subtype /Type0 /BaseFont /C /Encoding /Identity-H "
                       "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /C "
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 "
                       ">> /W " + array + " >>] >>")) + " ";
  }
  const std::uint32_t res = w.add("<< /Font << " + fonts + ">> >>");
  const std::uint32_t content = w.add_stream("BT /F0 1 Tf <0041> Tj /F1 1 Tf <0041> Tj ET");
  std::string kids;
  for (std::size_t p = 0; p < kPages; ++p)
    kids += ref(w.add("<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 612 792] "
                      "/Resources " + ref(res) + " /Contents " + ref(content) + " >>")) + " ";
  w.put(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  w.put(catalog, "<< /Type /Catalog /Pages " + ref(tree) + " >>");
  const std::string pdf = w.finish(catalog);
  for (MadeKind kind : {MadeKind::WidthTable, MadeKind::Font}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    const Makes m = run_roads(pdf, kind, 2);
    EXPECT_EQ(m.stream, 2u);
    EXPECT_EQ(m.images, 2u);
    EXPECT_EQ(m.over, "");
  }
}

}  // namespace
}  // namespace quarnel
