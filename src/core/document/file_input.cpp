#include "document/file_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quarnel {

namespace {

class FileInputCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file input"; }
  std::string message(int value) const override {
    switch (static_cast<FileInputErrc>(value)) {
      case FileInputErrc::Shortened: return "File shortened while it was read";
    }
    return "Unknown file input error";
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes the descriptor on every way out.
struct Descriptor {
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const std::error_category& file_input_category() {
  static const FileInputCategory& category = *new FileInputCategory;  // outlives every static user
  return category;
}

std::string FileReadError::reason() const {
  return not_regular_file ? "Not a regular file" : code.message();
}

namespace {

using Step = FileReadError::Step;

std::unexpected<FileReadError> failed(Step step, std::error_code code, bool not_regular = false) {
  return std::unexpected(FileReadError{step, code, not_regular});
}

// A regular file open for reading, and its length at open.
struct OpenFile {
  Descriptor file;
  std::size_t size = 0;
};

std::expected<void, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                     OpenFile& out) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come; a regular
  // file reads the same either way.
  do {
    out.file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (out.file.fd < 0 && errno == EINTR);
  if (out.file.fd < 0) return failed(Step::Open, last_error());
  struct stat st {};
  if (::fstat(out.file.fd, &st) != 0) return failed(Step::Inspect, last_error());
  if (S_ISDIR(st.st_mode))
    return failed(Step::Inspect, std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode))
    return failed(Step::Inspect, std::make_error_code(std::errc::no_such_device), true);
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max() / 2)
    return failed(Step::Read, std::make_error_code(std::errc::file_too_large));
  out.size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  ::posix_fadvise(out.file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: its failure changes nothing
  return {};
}

// Fills `out` with the file's first `size` bytes: the length at open is the length read, so
// bytes a writer appends meanwhile are left out, as a file that only grows keeps its first bytes.
std::expected<void, FileReadError> read_exactly(const OpenFile& file, std::uint8_t* out,
                                                const std::function<bool()>& keep_going) {
  std::size_t got = 0;
  while (got < file.size) {
    if (got != 0 && keep_going && !keep_going())
      return failed(Step::Read, std::make_error_code(std::errc::operation_canceled));
    const std::size_t want = std::min(file.size - got, kFileReadPieceBytes);
    const ssize_t n = ::read(file.file.fd, out + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Step::Read, last_error());
    }
    // The file ends before its length at open: what was read is part old, maybe part new.
    if (n == 0) return failed(Step::Read, make_error_code(FileInputErrc::Shortened));
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<PdfBytes, FileReadError> read_file_bytes_by_step(
    const std::filesystem::path& path, const std::function<bool()>& keep_going) {
  OpenFile file;
  if (auto opened = open_regular_file(path, file); !opened) return std::unexpected(opened.error());
  if (file.size == 0) return PdfBytes();
  // Not zeroed first: every byte is written by the read, or the buffer is dropped.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(file.size);
  if (auto read = read_exactly(file, buffer.get(), keep_going); !read)
    return std::unexpected(read.error());
  const std::uint8_t* data = buffer.get();
  // On a failure to allocate the count, the array is deleted.
  std::shared_ptr<const void> owner(buffer.release(), std::default_delete<std::uint8_t[]>());
  return PdfBytes::from_owner(std::move(owner), data, file.size);
}

std::expected<std::vector<std::uint8_t>, FileReadError> read_file_vector_by_step(
    const std::filesystem::path& path, const std::function<bool()>& keep_going) {
  OpenFile file;
  if (auto opened = open_regular_file(path, file); !opened) return std::unexpected(opened.error());
  std::vector<std::uint8_t> out(file.size);
  if (auto read = read_exactly(file, out.data(), keep_going); !read)
    return std::unexpected(read.error());
  return out;
}

Result<PdfBytes> read_file_bytes(const std::filesystem::path& path) {
  auto read = read_file_bytes_by_step(path);
  if (!read) return fail(PdfError::io(read.error().code, path.string()));
  return std::move(*read);
}

}  // namespace quarnel
