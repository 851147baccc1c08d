// AES in CBC mode without padding, and the PKCS#7 padding rule, as PDF encryption uses them
// (ISO 32000-1, 7.6.2; ISO 32000-2, 7.6.3). The block cipher itself is OpenSSL's; the chaining
// is ours, so that no padding logic of the library interferes.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"

namespace quarnel {

inline constexpr std::size_t kAesBlock = 16;

// CBC decryption with a 16-byte (AES-128) or 32-byte (AES-256) key and a 16-byte IV; the data
// must be a whole number of blocks. The output has the input's length (padding is kept).
// Lengths come from file bytes, so each violated precondition is an InvalidArgument error
// ("AES key must be 16 or 32 bytes", "AES IV must be 16 bytes", "AES data must be a multiple
// of 16 bytes") rather than a stop.
Result<std::vector<std::uint8_t>> aes_cbc_decrypt(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> iv,
                                                  std::span<const std::uint8_t> data);

// CBC encryption with a 16-byte key ("AES-128 key must be 16 bytes") and a 16-byte IV over a
// whole number of blocks; no padding is added.
Result<std::vector<std::uint8_t>> aes_cbc_encrypt(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> iv,
                                                  std::span<const std::uint8_t> data);

// `data` without its PKCS#7 padding when the padding is valid, else `data` unchanged. A view
// of the input; nothing is copied.
std::span<const std::uint8_t> unpad_aes(std::span<const std::uint8_t> data);

}  // namespace quarnel
