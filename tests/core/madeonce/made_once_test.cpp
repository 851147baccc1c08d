// Every structure made from the file is made once per document from the place it is written,
// however often and however it is named: counted, on one worker, over a table of value kinds
// and ways of naming them (made_once_shapes.hpp), on every road: text, pages, images, tables,
// the converters, the table stream and the page stream taken a page at a time.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <sstream>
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
#include "converter/byte_sink.hpp"
#include "converter/html.hpp"
#include "document/pdf_document.hpp"
#include "madeonce/made_once_shapes.hpp"
#include "madeonce/one_worker.hpp"
#include "table/table_settings.hpp"
#include "utils/made_counts.hpp"

namespace quarnel::madeonce {
// The row's name in a failure, not its bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }
}  // namespace quarnel::madeonce

namespace quarnel {
namespace {

using madeonce::Shape;

constexpr std::size_t kKinds = static_cast<std::size_t>(MadeKind::Count_);

using Counts = std::array<std::uint64_t, kKinds>;

Counts counts_now() {
  Counts c{};
  for (std::size_t k = 0; k < kKinds; ++k) c[k] = made_count(static_cast<MadeKind>(k));
  return c;
}

enum class Road { Text, Layout, Images, Tables, Converter, TableStream, PageStream };
constexpr Road kRoads[] = {Road::Text,      Road::Layout,      Road::Images,    Road::Tables,
                           Road::Converter, Road::TableStream, Road::PageStream};
constexpr const char* kRoadNames[] = {"text",      "layout",       "images",     "tables",
                                      "converter", "table stream", "page stream"};

// Runs one road over a document of its own and returns what it made; the text road's text goes
// to `text`.
Counts run_road(const Shape& shape, Road road, std::string* text) {
  const Counts before = counts_now();
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(shape.pdf.data()), shape.pdf.size()), "",
      PDFDocument::kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value()) << doc.error().to_string();
  if (!doc) return {};
  switch (road) {
    case Road::Text: {
      auto out = extract_text_with_document(*doc, ExtractOptions{});
      EXPECT_TRUE(out.has_value()) << out.error().to_string();
      if (out) *text = std::move(*out);
      break;
    }
    case Road::Layout: {
      auto pages = extract_pages_with_document(*doc, ExtractOptions{});
      EXPECT_TRUE(pages.has_value()) << pages.error().to_string();
      break;
    }
    case Road::Images: {
      // One directory a process: the sanitizer builds run these tests beside the release build.
      const auto dir = std::filesystem::path(::testing::TempDir()) /
                       ("made_once_images-" + std::to_string(::getpid()));
      std::filesystem::remove_all(dir);
      auto pages = extract_pages_with_images_with_document(*doc, ExtractOptions{}, dir.string());
      EXPECT_TRUE(pages.has_value()) << pages.error().to_string();
      std::filesystem::remove_all(dir);
      break;
    }
    case Road::Tables: {
      auto tables = extract_tables_with_document_geometries(
          *doc, ExtractOptions{}, TableSettings{}, test::geometries(**doc));
      EXPECT_TRUE(tables.has_value()) << tables.error().to_string();
      break;
    }
    case Road::Converter: {
      // The converters are fed the pages one at a time, as they arrive.
      auto stream = extract_pages_stream_from_doc(*doc, ExtractOptions{});
      EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
      if (!stream) break;
      ByteBuffer out;
      HTMLConverter<ByteBuffer*> html(&out, "utf-8", 1, LAParams{});
      while (auto page = stream->next()) {
        EXPECT_TRUE(page->has_value()) << page->error().to_string();
        if (*page) html.receive_layout(**page);
      }
      html.close();
      break;
    }
    case Road::TableStream: {
      auto stream = extract_tables_stream_from_doc_with_geometries(*doc, ExtractOptions{},
                                                                    TableSettings{},
                                                                    test::geometries(**doc));
      EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
      if (!stream) break;
      while (auto item = stream->next()) EXPECT_TRUE(item->has_value());
      break;
    }
    case Road::PageStream: {
      // Each page dropped as soon as it is taken, as the async stream's caller does.
      auto stream = extract_pages_stream_from_doc(*doc, ExtractOptions{});
      EXPECT_TRUE(stream.has_value()) << stream.error().to_string();
      if (!stream) break;
      while (auto page = stream->next()) EXPECT_TRUE(page->has_value());
      break;
    }
  }
  const Counts after = counts_now();
  Counts made{};
  for (std::size_t k = 0; k < kKinds; ++k) made[k] = after[k] - before[k];
  return made;
}

// What a road made against what the shape's sources allow; empty when they agree. Fonts: at
// least one and at most one a page and resource name. Objects are read again once they leave the
// object cache, so they are not counted here. A structure the road makes only on the way to
// another road's output (a tint function, off the image road) may not be made at all.
std::string disagreement(const Shape& shape, Road road, const Counts& made) {
  std::ostringstream out;
  const bool may_skip = shape.images_road && road != Road::Images;
  for (std::size_t k = 0; k < kKinds; ++k) {
    const auto kind = static_cast<MadeKind>(k);
    // Objects, and the object streams and chains they are read through, are the object layer's
    // (counted by its own tests); the streams' hand-offs of pages are theirs.
    if (kind == MadeKind::Object || kind == MadeKind::ObjectStream ||
        kind == MadeKind::StreamObject || kind == MadeKind::ChainStep ||
        kind == MadeKind::ObjectStreamInflatedByte || kind == MadeKind::ObjectStreamHeaderEntry ||
        kind == MadeKind::PageHandOff || kind == MadeKind::StreamReceiverSleep)
      continue;
    if (kind == MadeKind::Font) {
      const bool ok = shape.max_fonts == 0 ? made[k] == 0
                                           : made[k] >= 1 && made[k] <= shape.max_fonts;
      if (!ok) out << " Font " << made[k] << " (at most " << shape.max_fonts << ")";
      continue;
    }
    const auto it = shape.made.find(kind);
    const std::uint64_t want = it == shape.made.end() ? 0 : it->second;
    // Past the recent set, a value every user let go may be made again, and only then.
    const auto again = shape.remade_at_most.find(kind);
    const std::uint64_t extra = again == shape.remade_at_most.end() ? 0 : again->second;
    if ((made[k] >= want && made[k] <= want + extra) || (may_skip && made[k] == 0)) continue;
    out << " " << madeonce::kind_name(kind) << " " << made[k] << " (sources " << want;
    if (extra != 0) out << ", made again at most " << extra;
    out << ")";
  }
  return out.str();
}

std::string test_name(const std::string& shape) {
  std::string out;
  for (char c : shape) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// 200 names, pages, objects and items: the benchmark runs 2,000 and the larger shapes;
// the rule, and what breaks it, is the same at either count.
constexpr std::size_t kUses = 200;

std::vector<Shape> table() {
  std::vector<Shape> out = madeonce::all_shapes(kUses);
  // Past what the caches keep of values nobody holds: five functions of 3.9 M samples (more
  // bytes than four), drawn in turn; 5,000 width runs (more than the recent set's 1,024) each
  // named by two fonts, the second use after all the others; and 2,000 runs named on one page,
  // then the last 500 (still recent: never made again) and the first 500 (gone) on the next.
  out.push_back(madeonce::tint_functions_over_bound(5, 1300000, 4));
  out.push_back(madeonce::width_runs_over_bound(5000, 16));
  out.push_back(madeonce::width_runs_recent_and_gone(2000, 500, 16));
  return out;
}

class MadeOnce : public ::testing::TestWithParam<Shape> {};

TEST_P(MadeOnce, EachStructureIsMadeOncePerDocument) {
  const Shape& shape = GetParam();
  test::OneWorker one;
  ASSERT_EQ(default_thread_count(), 1u);
  for (Road road : kRoads) {
    std::string text;
    const Counts made = run_road(shape, road, &text);
    EXPECT_EQ(disagreement(shape, road, made), "")
        << shape.name << " on the " << kRoadNames[static_cast<int>(road)] << " road";
    if (road == Road::Text && !shape.text.empty()) {
      EXPECT_NE(text.find(shape.text), std::string::npos) << shape.name << ": " << text.substr(0, 40);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MadeOnce, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return test_name(info.param.name);
                         });

}  // namespace
}  // namespace quarnel
