/*
 * Expands run-length data in one forward pass, where each turn of the loop consumes a length byte
 * with the bytes it governs and both kinds of run are clipped to the room left in the output.
 */
#include "codec/runlength.hpp"

#include <algorithm>

namespace quarnel {

Result<std::vector<std::uint8_t>> rldecode(std::span<const std::uint8_t> data,
                                           std::size_t max_output) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min(max_output, data.size()));
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n && out.size() < max_output) {
    const std::size_t length = data[i];
    const std::size_t room = max_output - out.size();
    if (length < 128) {
      const std::size_t count = length + 1;
      if (n - (i + 1) < count) {
        // Truncated literal run: skip only its length byte and resynchronise on the next one.
        ++i;
        continue;
      }
      const auto* from = data.data() + i + 1;
      out.insert(out.end(), from, from + std::min(count, room));
      i += 1 + count;
    } else if (length == 128) {
      break;
    } else {
      // A repeat without its byte writes nothing.
      if (i + 1 >= n) break;
      // Length byte 254 gives 257 - 254 = 3 copies.
      out.insert(out.end(), std::min(257 - length, room), data[i + 1]);
      i += 2;
    }
  }
  return out;
}

}  // namespace quarnel
