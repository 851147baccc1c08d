/*
 * Maps a filter value to its codec decoder, caps the output size, and reduces any decoder error to
 * an empty optional, so callers learn that decoding failed but not why.
 */
#include "document/simple_codecs.hpp"

#include "codec/ascii.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "limits.hpp"

namespace quarnel {

std::optional<std::vector<std::uint8_t>> decode_simple_filter(SimpleFilter filter,
                                                              std::span<const std::uint8_t> data,
                                                              std::int32_t early_change) {
  constexpr std::size_t kMax = limits::kMaxDecodedStreamBytes;
  Result<std::vector<std::uint8_t>> out = std::vector<std::uint8_t>{};
  switch (filter) {
    case SimpleFilter::ASCII85: out = ascii85decode(data, kMax); break;
    case SimpleFilter::ASCIIHex: out = asciihexdecode(data, kMax); break;
    case SimpleFilter::RunLength: out = rldecode(data, kMax); break;
    // Only LZW uses `early_change`; the other filters ignore it.
    case SimpleFilter::LZW: out = lzwdecode_with_earlychange(data, early_change, kMax); break;
  }
  // An empty but successful result still counts as decoded.
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace quarnel
