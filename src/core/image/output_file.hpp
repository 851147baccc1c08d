// A file written for the caller: created or truncated with mode 0666 before the umask, never
// through a symbolic link at its final name (O_NOFOLLOW), written in full or reported as an
// Io error; closing reports the last error too (a full disk can surface only there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

class OutputFile {
 public:
  static Result<OutputFile> create(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();

  // Buffered; the first failure is returned now or by a later call.
  Result<void> write(std::span<const std::uint8_t> bytes);
  Result<void> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  Result<void> flush();
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
};

// Writes `bytes` as the whole file.
Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace quarnel
