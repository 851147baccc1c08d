// PdfBytes: an immutable, reference-counted byte buffer. Copies and slices share storage; the
// owner behind the bytes may be a vector, a memory map or a foreign buffer (a Python object)
// that a custom deleter releases. Safe to share between threads: nothing ever writes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

class PdfBytes {
 public:
  PdfBytes() = default;

  // Takes the vector without copying its bytes.
  static PdfBytes from_vector(std::vector<std::uint8_t>&& bytes);
  static PdfBytes from_string(std::string&& bytes);
  // Copies.
  static PdfBytes copy_of(std::span<const std::uint8_t> bytes);
  static PdfBytes copy_of(std::string_view bytes);
  // Shares bytes kept alive by `owner`; `data` must stay valid while `owner` lives.
  static PdfBytes from_owner(std::shared_ptr<const void> owner, const std::uint8_t* data,
                             std::size_t size);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Shares storage; clamps the range to the buffer.
  PdfBytes slice(std::size_t offset, std::size_t length) const;
  PdfBytes slice_from(std::size_t offset) const;

  std::vector<std::uint8_t> to_vector() const { return {data_, data_ + size_}; }
  // Number of handles on the same storage (tests use it to show sharing).
  long use_count() const { return owner_.use_count(); }
  bool shares_storage_with(const PdfBytes& other) const { return owner_ == other.owner_; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarnel
