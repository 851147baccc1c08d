// The ASCII stream filters (ISO 32000-1, 7.4.2 and 7.4.3): ASCII85Decode and ASCIIHexDecode.
// Both are lenient: they decode what they can, skip bytes that do not belong, and never fail
// (the Result never holds an error). Output stops at `max_output` bytes, the way damaged data
// is cut off.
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

// Skips a leading "<~", decodes up to the first "~", expands "z" to five "!" wherever it
// appears, ignores bytes outside "!".."u", wraps groups modulo 2^32 and decodes a final group
// of n (2..4) characters to n - 1 bytes.
Result<std::vector<std::uint8_t>> ascii85decode(
    std::span<const std::uint8_t> data, std::size_t max_output = limits::kMaxDecodedStreamBytes);

// Hexadecimal digit pairs up to the first ">"; other bytes are ignored; an odd final digit is
// the high nibble of a last byte.
Result<std::vector<std::uint8_t>> asciihexdecode(
    std::span<const std::uint8_t> data, std::size_t max_output = limits::kMaxDecodedStreamBytes);

}  // namespace quarnel
