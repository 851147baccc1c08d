/*
 * Builds a key-dependent permutation of the 256 byte values in create, then draws keystream bytes
 * from it while swapping entries. The permutation and both indexes persist between calls, which is
 * what lets a message be processed in pieces.
 */
#include "codec/arcfour.hpp"

#include <utility>

namespace quarnel {

Result<Arcfour> Arcfour::create(std::span<const std::uint8_t> key) {
  if (key.empty() || key.size() > 256) {
    return fail(PdfError::invalid_argument("RC4 key must be 1-256 bytes"));
  }
  Arcfour rc4;
  for (std::size_t k = 0; k < 256; ++k) rc4.state_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t index = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    // The cast wraps the index modulo 256, and short keys repeat through k % key.size().
    index = static_cast<std::uint8_t>(index + rc4.state_[k] + key[k % key.size()]);
    std::swap(rc4.state_[k], rc4.state_[index]);
  }
  return rc4;
}

void Arcfour::process_in_place(std::span<std::uint8_t> data) {
  // Locals let the compiler keep the indexes in registers across the loop.
  std::uint8_t i = i_;
  std::uint8_t j = j_;
  auto& s = state_;
  for (auto& byte : data) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    byte ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
  }
  // Stored back so that the next call resumes at this keystream position.
  i_ = i;
  j_ = j;
}

std::vector<std::uint8_t> Arcfour::process(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  process_in_place(out);
  return out;
}

}  // namespace quarnel
