// The three ways to hand a document's bytes in give the same document; shared input is never
// copied and stays alive as long as any slice of it. A file that cannot be read says why, and
// what was read stays whatever later happens to the file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "doc_test_util.hpp"
#include "document/file_input.hpp"
#include "document/page.hpp"
#include "error/path_text.hpp"

namespace quarnel::test {
namespace {

TEST(DocumentInput, OwnedSharedAndFileAgree) {
  auto path = fixture_dir() / "objstm.pdf";
  std::string bytes = read_file(path);
  auto owned = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "", 1024);
  PdfBytes shared_bytes = PdfBytes::copy_of(std::string_view(bytes));
  auto shared = PDFDocument::new_from_bytes_with_cache(shared_bytes, "", 1024);
  auto from_file = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
  ASSERT_TRUE(owned && shared && from_file);
  EXPECT_TRUE((*shared)->data().shares_storage_with(shared_bytes));
  EXPECT_FALSE((*owned)->data().shares_storage_with(shared_bytes));
  for (std::uint32_t id = 1; id < 20; ++id) {
    auto a = (*owned)->getobj(id), b = (*shared)->getobj(id), c = (*from_file)->getobj(id);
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
  // The document is gone; its bytes stay until this last slice is released.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0], 0x78);  // a zlib header
}

TEST(DocumentInput, ReadErrors) {
  auto missing = read_file_bytes(fixture_dir() / "no-such-file.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), PdfError::Kind::Io);
  // The display text names the file.
  EXPECT_EQ(missing.error().to_string(),
            "io error: No such file or directory: '" +
                (fixture_dir() / "no-such-file.pdf").string() + "'");
  auto dir = read_file_bytes(fixture_dir());
  EXPECT_FALSE(dir);
  auto empty = PDFDocument::new_from_mmap_with_cache("/dev/null", "", 0);
  EXPECT_FALSE(empty);
}

TEST(DocumentInput, ReadErrorsSayWhichStepAndWhy) {
  // A named pipe without a writer: opening it for reading must not wait for one.
  const std::filesystem::path pipe =
      std::filesystem::temp_directory_path() / ("quarnel-input-test-" + std::to_string(::getpid()));
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    FileReadError::Step step;
    const char* reason;
  } cases[] = {
      {fixture_dir() / "no-such-file.pdf", FileReadError::Step::Open, "No such file or directory"},
      {fixture_dir() / "base.pdf" / "x.pdf", FileReadError::Step::Open, "Not a directory"},
      {fixture_dir(), FileReadError::Step::Inspect, "Is a directory"},  // was "No such device"
      {"/dev/null", FileReadError::Step::Inspect, "Not a regular file"},
      {pipe, FileReadError::Step::Inspect, "Not a regular file"},
  };
  for (const Case& c : cases) {
    auto r = read_file_bytes_by_step(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().step, c.step) << c.path;
    EXPECT_EQ(r.error().reason(), c.reason) << c.path;
  }
  std::filesystem::remove(pipe);
}

// A file of `size` bytes, each its offset's low byte, in a fresh temporary folder's file.
std::filesystem::path numbered_file(const std::string& name, std::size_t size) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quarnel-input-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i & 0xFF);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  return path;
}

bool numbered(const PdfBytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != static_cast<std::uint8_t>(i & 0xFF)) return false;
  return true;
}

// Writes `text` over the file in place, as a program saving with O_TRUNC does.
void overwrite_in_place(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(DocumentInput, BytesReadStayWhenTheFileIsShortenedOrOverwritten) {
  // Over a map of the file, reading these bytes afterwards ended the process with SIGBUS.
  const auto path = numbered_file("shortened.bin", 3 * 4096 + 17);
  auto whole = read_file_bytes(path);
  auto first = read_file_bytes(path);
  ASSERT_TRUE(whole && first);
  ::truncate(path.c_str(), 100);
  overwrite_in_place(path, "a shorter file");
  EXPECT_EQ(whole->size(), 3u * 4096 + 17);
  EXPECT_TRUE(numbered(*whole));
  ::truncate(path.c_str(), 0);
  EXPECT_TRUE(numbered(first->slice_from(4096)));
  std::filesystem::remove_all(path.parent_path());
}

TEST(DocumentInput, FileChangedWhileItIsRead) {
  // Sparse past its first piece: two pieces and a few bytes, written at once.
  const std::size_t size = 2 * kFileReadPieceBytes + 5;
  const auto path = numbered_file("changing.bin", 4096);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  auto numbered_prefix = [](const PdfBytes& b) {
    return numbered(b.slice(0, 4096)) && b[size - 1] == 0;
  };

  // Asked between pieces only: twice for three pieces.
  int asked = 0;
  auto whole = read_file_bytes_by_step(path, [&] { return ++asked > 0; });
  ASSERT_TRUE(whole);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(whole->size(), size);
  EXPECT_TRUE(numbered_prefix(*whole));

  // Grown meanwhile: the length at open is read, as the file's first bytes stay.
  auto grown = read_file_bytes_by_step(path, [&] {
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, 'x');
    return true;
  });
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size(), size);
  EXPECT_TRUE(numbered_prefix(*grown));

  // Shortened meanwhile: a clear error, not the part that was there.
  auto shortened = read_file_bytes_by_step(path, [&] {
    return ::truncate(path.c_str(), static_cast<off_t>(kFileReadPieceBytes + 1)) == 0;
  });
  ASSERT_FALSE(shortened);
  EXPECT_EQ(shortened.error().step, FileReadError::Step::Read);
  EXPECT_EQ(shortened.error().code, FileInputErrc::Shortened);
  EXPECT_EQ(shortened.error().reason(), "File shortened while it was read");

  // Stopped by the caller.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  auto stopped = read_file_bytes_by_step(path, [] { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().step, FileReadError::Step::Read);
  EXPECT_EQ(stopped.error().code, std::errc::operation_canceled);

  auto via_result = read_file_bytes(path);
  auto as_vector = read_file_vector_by_step(path);
  ASSERT_TRUE(via_result && as_vector);
  EXPECT_EQ(via_result->size(), size);
  EXPECT_TRUE(std::equal(as_vector->begin(), as_vector->end(), via_result->data()));
  std::filesystem::remove_all(path.parent_path());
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
      // A name that is not UTF-8 shows as the str Python decodes it to (surrogateescape): each
      // byte of an ill-formed subpart alone, decoding going on right after it.
      {"caf\xe9.pdf", "'caf\\udce9.pdf'"},
      {"\xe2\x82" "a\xe2\x82\xac", "'\\udce2\\udc82a\xe2\x82\xac'"},  // cut, then a whole euro
      {"\xed\xb3\xa9", "'\\udced\\udcb3\\udca9'"},     // an encoded surrogate is no UTF-8
      {"\xc0\xaf\xf5\xff", "'\\udcc0\\udcaf\\udcf5\\udcff'"},  // overlong, past U+10FFFF
      {"it's\xe9", "\"it's\\udce9\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quote_path(path), quoted) << path;
}

TEST(DocumentInput, PathTextEscapesOnlyWhatIsNoUtf8) {
  EXPECT_EQ(path_text("a\\b 'c'\n\xc3\xa9"), "a\\b 'c'\n\xc3\xa9");  // unchanged
  EXPECT_EQ(path_text("/tmp/caf\xe9/x"), "/tmp/caf\\udce9/x");
}

}  // namespace
}  // namespace quarnel::test
