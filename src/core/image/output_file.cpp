/*
 * Buffers output in memory, writes it through POSIX descriptors and publishes a file by renaming
 * it within its directory. The calls run create, write as often as needed, then close; an
 * OutputFile destroyed before close succeeds unlinks its temporary file. Each OutputFile borrows
 * the directory's descriptor, so the OutputDir must outlive it, its destructor included.
 */
#include "image/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace quarnel {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 16;
// Names tried for a temporary file before giving up (each taken one was planted or is in use).
constexpr int kTempNameTries = 64;

PdfError last_io_error() { return PdfError::io(std::error_code(errno, std::generic_category())); }

// Shared by all threads, so with the process id two files being written at once in one process get
// different temporary names.
std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

Result<OutputDir> OutputDir::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(PdfError::io(std::error_code(errno, std::generic_category()), path.string()));
  return OutputDir(fd);
}

OutputDir& OutputDir::operator=(OutputDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OutputDir::~OutputDir() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile> OutputFile::create(const OutputDir& dir, const std::string& name) {
  // Exported names never begin with a dot, so a temporary name is never one of them.
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const std::string tmp = ".quarnel-" + std::to_string(::getpid()) + "-" +
                            std::to_string(temp_counter.fetch_add(1)) + ".tmp";
    int fd = -1;
    do {
      fd = ::openat(dir.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return OutputFile(fd, dir.fd(), tmp, name);
    // Only a taken name is worth another try, with the next counter value; other errors end the
    // loop at once.
    if (errno != EEXIST) return fail(last_io_error());
  }
  return fail(PdfError::io(std::make_error_code(std::errc::file_exists)));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      dirfd_(other.dirfd_),
      tmp_(std::move(other.tmp_)),
      name_(std::move(other.name_)),
      buf_(std::move(other.buf_)) {
  // The destructor acts on these two fields, so the moved-from object must neither close the
  // descriptor nor unlink the file that now belongs to the new one.
  other.fd_ = -1;
  other.tmp_.clear();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlinkat(dirfd_, tmp_.c_str(), 0);
}

Result<void> OutputFile::flush() {
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from `done`.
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
  // Makes room first, which keeps the bytes in order: with 60000 buffered, 10000 more would pass
  // 65536, so the 60000 go out and the 10000 are then buffered.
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
  // Cleared whatever the result, so the destructor can't close the number again after it may have
  // been reused.
  fd_ = -1;
  if (!flushed) return flushed;
  if (rc != 0 && errno != EINTR) return fail(last_io_error());
  if (::renameat(dirfd_, tmp_.c_str(), dirfd_, name_.c_str()) != 0) return fail(last_io_error());
  // Reached only after the rename; on the earlier failures the name stays set and the destructor
  // removes the file.
  tmp_.clear();
  return {};
}

Result<void> write_whole_file(const OutputDir& dir, const std::string& name,
                              std::span<const std::uint8_t> bytes) {
  OutputFile f = QUARNEL_TRY(OutputFile::create(dir, name));
  // A failed write returns before close, so the final name is left untouched.
  QUARNEL_TRY_VOID(f.write(bytes));
  return f.close();
}

}  // namespace quarnel
