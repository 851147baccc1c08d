/*
 * Makes handles that pair a pointer and a length with a shared owner keeping the bytes alive. The
 * copying factories go through the taking ones, and slices narrow the range under the same owner.
 */
#include "utils/pdf_bytes.hpp"

#include <algorithm>

namespace quarnel {

PdfBytes PdfBytes::from_vector(std::vector<std::uint8_t>&& bytes) {
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  PdfBytes out;
  out.data_ = owner->data();
  out.size_ = owner->size();
  out.owner_ = std::move(owner);
  return out;
}

PdfBytes PdfBytes::from_string(std::string&& bytes) {
  auto owner = std::make_shared<std::string>(std::move(bytes));
  PdfBytes out;
  // Read from the owner's string, not the argument: a short string may keep its characters inside
  // the object itself.
  out.data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
  out.size_ = owner->size();
  out.owner_ = std::move(owner);
  return out;
}

PdfBytes PdfBytes::copy_of(std::span<const std::uint8_t> bytes) {
  return from_vector(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

PdfBytes PdfBytes::copy_of(std::string_view bytes) { return from_string(std::string(bytes)); }

PdfBytes PdfBytes::from_owner(std::shared_ptr<const void> owner, const std::uint8_t* data,
                              std::size_t size) {
  PdfBytes out;
  out.owner_ = std::move(owner);
  out.data_ = data;
  out.size_ = size;
  return out;
}

PdfBytes PdfBytes::slice(std::size_t offset, std::size_t length) const {
  PdfBytes out;
  out.owner_ = owner_;
  // Clamped first so that the subtraction below cannot wrap. Of 10 bytes, offset 8 with length 5
  // gives 2, and offset 12 gives none.
  std::size_t start = std::min(offset, size_);
  out.data_ = data_ == nullptr ? nullptr : data_ + start;
  out.size_ = std::min(length, size_ - start);
  return out;
}

PdfBytes PdfBytes::slice_from(std::size_t offset) const { return slice(offset, size_); }

}  // namespace quarnel
