#include "image/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarnel {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

PdfError last_io_error() { return PdfError::io(std::error_code(errno, std::generic_category())); }

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_io_error());
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), buf_(std::move(other.buf_)) {
  other.fd_ = -1;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::flush() {
  std::size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      buf_.clear();
      return fail(last_io_error());
    }
    done += static_cast<std::size_t>(n);
  }
  buf_.clear();
  return {};
}

Result<void> OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return fail(PdfError::io(std::make_error_code(std::errc::bad_file_descriptor)));
  if (buf_.size() + bytes.size() > kBufferSize) QUARNEL_TRY_VOID(flush());
  if (bytes.size() >= kBufferSize) {
    buf_.assign(bytes.begin(), bytes.end());
    return flush();
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> OutputFile::close() {
  if (fd_ < 0) return {};
  Result<void> flushed = flush();
  const int rc = ::close(fd_);
  fd_ = -1;
  if (!flushed) return flushed;
  if (rc != 0 && errno != EINTR) return fail(last_io_error());
  return {};
}

Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  OutputFile f = QUARNEL_TRY(OutputFile::create(path));
  QUARNEL_TRY_VOID(f.write(bytes));
  return f.close();
}

}  // namespace quarnel
