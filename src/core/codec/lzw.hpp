// The LZWDecode stream filter (ISO 32000-1, 7.4.4): variable-width codes of 9 to 12 bits, read
// most significant bit first; 256 clears the table, 257 ends the data. `early_change` is the
// filter's EarlyChange parameter: non-zero (the default 1) widens the codes one code early, as
// TIFF does; 0 widens them only when a code no longer fits, as GIF does.
//
// Lenient: decoding stops at the end-of-data code, at the end of the input or at the first
// invalid code, and the bytes decoded so far are the result; it never fails (the Result never
// holds an error). Output stops at `max_output` bytes.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"
#include "limits.hpp"

namespace quarnel {

Result<std::vector<std::uint8_t>> lzwdecode_with_earlychange(
    std::span<const std::uint8_t> data, std::int32_t early_change,
    std::size_t max_output = limits::kMaxDecodedStreamBytes);

inline Result<std::vector<std::uint8_t>> lzwdecode(
    std::span<const std::uint8_t> data, std::size_t max_output = limits::kMaxDecodedStreamBytes) {
  return lzwdecode_with_earlychange(data, 1, max_output);
}

}  // namespace quarnel
