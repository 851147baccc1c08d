// The RunLengthDecode stream filter (ISO 32000-1, 7.4.5). Lenient: never fails (the Result
// never holds an error); output stops at `max_output` bytes.
//
// Pure function; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/pdf_error.hpp"
#include "limits.hpp"

namespace quarnel {

// Length byte L: 0..127 copies the next L + 1 bytes, 129..255 repeats the next byte 257 - L
// times, 128 ends the data. A literal run cut short by the end of the input copies nothing:
// only its length byte is skipped and the byte after it is read as the next length byte.
Result<std::vector<std::uint8_t>> rldecode(std::span<const std::uint8_t> data,
                                           std::size_t max_output = limits::kMaxDecodedStreamBytes);

}  // namespace quarnel
