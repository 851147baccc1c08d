// The non-Flate filters that stream decoding runs in a chain: ASCII85, ASCIIHex, RunLength and
// LZW, through the codec library's decoders with the decoded-size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarnel {

enum class SimpleFilter : std::uint8_t { ASCII85, ASCIIHex, RunLength, LZW };

// The decoded bytes (at most the decoded-stream limit), or nothing when the decoder reports an
// error (the chain then stops there and hands the data on still encoded).
std::optional<std::vector<std::uint8_t>> decode_simple_filter(SimpleFilter filter,
                                                              std::span<const std::uint8_t> data,
                                                              std::int32_t early_change);

}  // namespace quarnel
