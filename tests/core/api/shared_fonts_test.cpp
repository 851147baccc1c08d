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

// A font given by reference is built once per (object, resource name) and handed to every
// caller, from any thread; the name still tells two uses of one object apart, and a font given
// directly is never cached.
TEST(SharedFontsTest, OneFontPerObjectAndNameAcrossThreads) {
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

  EXPECT_NE(factory("F9", helvetica, &source, std::nullopt), got[0]);
  EXPECT_EQ(fonts.size(), 2u);
  EXPECT_NE(factory("F3", PDFObject::make_ref({4, 0}), &source, std::nullopt), got[0]);
  EXPECT_EQ(fonts.size(), 3u);

  const auto direct = source.resolve({2, 0});
  ASSERT_TRUE(direct);
  EXPECT_NE(factory("F1", *direct, &source, std::nullopt), nullptr);
  EXPECT_EQ(fonts.size(), 3u);
  // A font written in place in an object of the file is found again by that place and name.
  const auto in_place = SourceKey::object(9).key("F1");
  const auto first = factory("F1", *direct, &source, in_place);
  EXPECT_EQ(factory("F1", *direct, &source, in_place), first);
  EXPECT_EQ(fonts.size(), 4u);
  EXPECT_NE(factory("F2", *direct, &source, in_place), first);
  EXPECT_EQ(fonts.size(), 5u);
}

}  // namespace
}  // namespace quarnel
