// The three ways to hand a document's bytes in give the same document; shared input is never
// copied and stays alive as long as any slice of it. A file that cannot be mapped says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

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
  // The display text names the file.
  EXPECT_EQ(missing.error().to_string(),
            "io error: No such file or directory: '" +
                (fixture_dir() / "no-such-file.pdf").string() + "'");
  auto dir = map_file_readonly(fixture_dir());
  EXPECT_FALSE(dir);
  auto empty = PDFDocument::new_from_mmap_with_cache("/dev/null", "", 0);
  EXPECT_FALSE(empty);
}

TEST(DocumentInput, MappingErrorsSayWhichStepAndWhy) {
  // A named pipe without a writer: opening it for reading must not wait for one.
  const std::filesystem::path pipe =
      std::filesystem::temp_directory_path() / ("quarnel-input-test-" + std::to_string(::getpid()));
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    MapFileError::Step step;
    const char* reason;
  } cases[] = {
      {fixture_dir() / "no-such-file.pdf", MapFileError::Step::Open, "No such file or directory"},
      {fixture_dir() / "base.pdf" / "x.pdf", MapFileError::Step::Open, "Not a directory"},
      {fixture_dir(), MapFileError::Step::Map, "Is a directory"},  // was "No such device"
      {"/dev/null", MapFileError::Step::Map, "Not a regular file"},
      {pipe, MapFileError::Step::Map, "Not a regular file"},
  };
  for (const Case& c : cases) {
    auto r = map_file_readonly_by_step(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().step, c.step) << c.path;
    EXPECT_EQ(r.error().reason(), c.reason) << c.path;
  }
  std::filesystem::remove(pipe);
}

TEST(DocumentInput, QuotedPaths) {
  // Python's way of writing a str, so that a name reads unambiguously on one line.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/a.pdf", "'/tmp/a.pdf'"},
      {"it's.pdf", "\"it's.pdf\""},                // single quotes only: double quotes around
      {"say \"it's\"", "'say \"it\\'s\"'"},        // both: single quotes, escaped
      {"a\\b\nc\td\re", "'a\\\\b\\nc\\td\\re'"},
      {std::string("nul\0x\x1f\x7f", 7), "'nul\\x00x\\x1f\\x7f'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},          // UTF-8 stays as it is
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quote_path(path), quoted) << path;
}

}  // namespace
}  // namespace quarnel::test
