#include "api/shared_fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "document/pdf_document.hpp"
#include "font/cid_font.hpp"
#include "interp/document_source.hpp"

namespace quarnel {
namespace {

// A font given by reference is built once per object and handed to every caller, from any
// thread, whatever resource name it is met under; a font that names none of its own takes the
// resource name as its name, so there the name tells two uses of one value apart. A font given
// directly is never cached.
TEST(SharedFontsTest, OneFontPerObjectAcrossThreadsAndNames) {
  auto doc = PDFDocument::new_from_mmap_with_cache(
      std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/fixtures/sample/sample.pdf", "", 1024);
  ASSERT_TRUE(doc);
  DocumentContentSource source(*doc);
  SharedFonts fonts;
  const FontFactory factory = fonts.factory();
  const PDFObject helvetica = PDFObject::make_ref({2, 0});

  std::vector<std::shared_ptr<const PDFCIDFont>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] { got[t] = factory("F1", helvetica, &source, std::nullopt); });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& f : got) EXPECT_EQ(f, got[0]);
  EXPECT_EQ(fonts.size(), 1u);

  EXPECT_EQ(factory("F9", helvetica, &source, std::nullopt), got[0]);
  EXPECT_EQ(fonts.size(), 1u);
  EXPECT_NE(factory("F3", PDFObject::make_ref({4, 0}), &source, std::nullopt), got[0]);
  EXPECT_EQ(fonts.size(), 2u);

  const auto direct = source.resolve({2, 0});
  ASSERT_TRUE(direct);
  EXPECT_NE(factory("F1", *direct, &source, std::nullopt), nullptr);
  EXPECT_EQ(fonts.size(), 2u);
  // A font written in place in an object of the file is found again by that place.
  const auto in_place = SourceKey::object(9).key("F1");
  const auto first = factory("F1", *direct, &source, in_place);
  EXPECT_EQ(factory("F1", *direct, &source, in_place), first);
  EXPECT_EQ(factory("F2", *direct, &source, in_place), first);
  EXPECT_EQ(fonts.size(), 3u);

  // No BaseFont: each resource name is a font of its own, named by it.
  const PDFObject unnamed = PDFObject::make_dict(
      PDFDict::from_entries({{"Type", PDFObject::make_name("Font")},
                             {"Subtype", PDFObject::make_name("TrueType")}}));
  const auto unnamed_place = SourceKey::object(9).key("F4");
  const auto f4 = factory("F4", unnamed, &source, unnamed_place);
  const auto f5 = factory("F5", unnamed, &source, unnamed_place);
  ASSERT_TRUE(f4 && f5);
  EXPECT_NE(f4, f5);
  EXPECT_EQ(f4->fontname(), "F4");
  EXPECT_EQ(f5->fontname(), "F5");
  EXPECT_EQ(factory("F4", unnamed, &source, unnamed_place), f4);
  EXPECT_EQ(factory("F5", unnamed, &source, unnamed_place), f5);
  EXPECT_EQ(fonts.size(), 5u);
}

}  // namespace
}  // namespace quarnel
