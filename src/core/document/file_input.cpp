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

std::expected<PdfBytes, MapFileError> map_file_readonly_by_step(const std::filesystem::path& path) {
  using Step = MapFileError::Step;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(MapFileError{Step::Open, last_error()});
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(MapFileError{Step::Map, ec});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(MapFileError{Step::Map, std::make_error_code(std::errc::no_such_device)});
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
  if (!mapped) return fail(PdfError::io(mapped.error().code));
  return std::move(*mapped);
}

}  // namespace quarnel
