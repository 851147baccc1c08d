#include "document/simple_codecs.hpp"

namespace quarnel {

// TODO(codecs): call the codec library's ascii85decode / asciihexdecode / rldecode /
// lzwdecode_with_earlychange once it is part of the core; until then these filters end the
// chain and their data stays encoded.
std::optional<std::vector<std::uint8_t>> decode_simple_filter(SimpleFilter filter,
                                                              std::span<const std::uint8_t> data,
                                                              std::int32_t early_change) {
  (void)filter;
  (void)data;
  (void)early_change;
  return std::nullopt;
}

}  // namespace quarnel
