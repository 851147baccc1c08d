// Files written for the caller into one folder. The folder is opened once and every file is
// made in it relative to that handle: first as a new temporary file (O_CREAT | O_EXCL, never
// through a link, mode 0666 before the umask), then renamed over its final name when closed.
// Whatever was planted at the final name (a link, a hard link to another file) is replaced, not
// written through. A failed write or close is an Io error; a file not closed leaves nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

// An open folder (its descriptor closed with the last owner).
class OutputDir {
 public:
  // Io when `path` is no folder or cannot be opened.
  static Result<OutputDir> open(const std::filesystem::path& path);
  OutputDir(OutputDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OutputDir& operator=(OutputDir&& other) noexcept;
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;
  ~OutputDir();
  int fd() const { return fd_; }

 private:
  explicit OutputDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

class OutputFile {
 public:
  // `name` is a plain file name (no "/").
  static Result<OutputFile> create(const OutputDir& dir, const std::string& name);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Buffered; the first failure is returned now or by a later call.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Writes what is buffered, closes the file and gives it its name.
  Result<void> close();

 private:
  OutputFile(int fd, int dirfd, std::string tmp, std::string name)
      : fd_(fd), dirfd_(dirfd), tmp_(std::move(tmp)), name_(std::move(name)) {}
  Result<void> flush();
  int fd_ = -1;
  int dirfd_ = -1;
  std::string tmp_;  // empty once renamed or removed
  std::string name_;
  std::vector<std::uint8_t> buf_;
};

// Writes `bytes` as the whole file `name` in `dir`.
Result<void> write_whole_file(const OutputDir& dir, const std::string& name,
                              std::span<const std::uint8_t> bytes);

}  // namespace quarnel
