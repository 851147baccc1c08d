// The three ways to hand a document's bytes in give the same document; shared input is never
// copied and stays alive as long as any slice of it.
#include <gtest/gtest.h>

#include "doc_test_util.hpp"
#include "document/file_input.hpp"
#include "document/page.hpp"

namespace quarnel::test {
namespace {

TEST(DocumentInput, OwnedSharedAndMappedAgree) {
  auto path = fixture_dir() / "objstm.pdf";
  std::string bytes = read_file(path);
  auto owned = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  PdfBytes shared_bytes = PdfBytes::copy_of(std::string_view(bytes));
  auto shared = PDFDocument::new_from_bytes_with_cache(shared_bytes, "", 1024);
  auto mapped = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  ASSERT_TRUE(owned && shared && mapped);
  EXPECT_TRUE((*shared)->data().shares_storage_with(shared_bytes));
  EXPECT_FALSE((*owned)->data().shares_storage_with(shared_bytes));
  for (std::uint32_t id = 1; id < 20; ++id) {
    auto a = (*owned)->getobj(id), b = (*shared)->getobj(id), c = (*mapped)->getobj(id);
    ASSERT_EQ(a.has_value(), b.has_value());
    ASSERT_EQ(a.has_value(), c.has_value());
    if (a) {
      EXPECT_EQ(describe(*a), describe(*b));
      EXPECT_EQ(describe(*a), describe(*c));
    }
  }
}

TEST(DocumentInput, StreamSlicesOutliveTheDocument) {
  PdfBytes data;
  {
    auto doc = PDFDocument::new_from_mmap_with_cache(fixture_dir() / "base.pdf", "", 1024);
    ASSERT_TRUE(doc);
    auto page = (*doc)->get_page_cached(0);
    ASSERT_TRUE(page);
    const PDFObject* ref = (*page)->attrs.get("Contents");
    ASSERT_NE(ref, nullptr);
    auto contents = (*doc)->resolve(*ref);
    ASSERT_TRUE(contents && contents->if_stream());
    data = contents->if_stream()->rawdata;
    EXPECT_TRUE(data.shares_storage_with((*doc)->data()));
  }
  // The document is gone; the map stays until this last slice is released.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0], 0x78);  // a zlib header
}

TEST(DocumentInput, MappingErrors) {
  auto missing = map_file_readonly(fixture_dir() / "no-such-file.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), PdfError::Kind::Io);
  auto dir = map_file_readonly(fixture_dir());
  EXPECT_FALSE(dir);
  auto empty = PDFDocument::new_from_mmap_with_cache("/dev/null", "", 0);
  EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace quarnel::test
