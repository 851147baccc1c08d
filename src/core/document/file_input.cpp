#include "document/file_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace quarnel {

namespace {

struct Unmapper {
  std::size_t size;
  void operator()(const void* addr) const {
    if (addr != nullptr) ::munmap(const_cast<void*>(addr), size);
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::string MapFileError::reason() const {
  return not_regular_file ? "Not a regular file" : code.message();
}

std::expected<PdfBytes, MapFileError> map_file_readonly_by_step(const std::filesystem::path& path) {
  using Step = MapFileError::Step;
  // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come; a regular
  // file reads and maps the same either way.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(MapFileError{Step::Open, last_error()});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(MapFileError{Step::Map, ec});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode))
      return std::unexpected(MapFileError{Step::Map, std::make_error_code(std::errc::is_a_directory)});
    return std::unexpected(
        MapFileError{Step::Map, std::make_error_code(std::errc::no_such_device), true});
  }
  auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return PdfBytes();
  }
  void* addr = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  auto ec = last_error();
  ::close(fd);  // the mapping stays valid without the descriptor
  if (addr == MAP_FAILED) return std::unexpected(MapFileError{Step::Map, ec});
  std::shared_ptr<const void> owner(addr, Unmapper{size});
  return PdfBytes::from_owner(std::move(owner), static_cast<const std::uint8_t*>(addr), size);
}

Result<PdfBytes> map_file_readonly(const std::filesystem::path& path) {
  auto mapped = map_file_readonly_by_step(path);
  if (!mapped) return fail(PdfError::io(mapped.error().code, path.string()));
  return std::move(*mapped);
}

}  // namespace quarnel
