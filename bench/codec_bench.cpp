// Throughput of the simple stream decoders on generated input (MB/s of encoded input).
// Run with `taskset -c 0` for per-core figures.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/ascii.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes the same input again and again until at least one second has passed, and at least once.
// The clock is read after each run and the rate divides by the time really spent, so the run that
// crosses the limit counts in full: 10 runs over 16,777,216 bytes in 1.25 s give 134.2 MB/s.
template <typename F>
void measure(const char* name, const Bytes& input, F&& decode) {
  std::size_t out_size = 0;
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  double seconds = 0;
  do {
    out_size = decode(input).size();
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 1.0);
  std::printf("%-22s %8.1f MB/s  (%zu -> %zu bytes, %d runs)\n", name,
              static_cast<double>(input.size()) * runs / seconds / 1e6, input.size(), out_size,
              runs);
}

}  // namespace

int main() {
  // The fixed seed gives the same input on every run. The streams draw from this one generator in
  // turn, so changing how one is built changes those after it.
  std::mt19937 rng(1);
  const std::size_t n = 16 << 20;

  Bytes a85;  // groups of five, a newline every 75 characters as writers emit them
  for (std::size_t i = 0; i < n; ++i) {
    a85.push_back(static_cast<std::uint8_t>('!' + rng() % 85));
    if (i % 75 == 74) a85.push_back('\n');
  }
  Bytes hex;
  for (std::size_t i = 0; i < n; ++i) {
    hex.push_back(static_cast<std::uint8_t>("0123456789ABCDEF"[rng() % 16]));
    if (i % 64 == 63) hex.push_back('\n');
  }
  Bytes rle;
  while (rle.size() < n) {
    // A length byte of 0x7F (127) copies the next 128 bytes, and 0x81 (129) repeats the next byte
    // 257 - 129 = 128 times. Both kinds therefore decode to 128 bytes, from 129 and 2 encoded
    // bytes.
    if (rng() % 2) {
      rle.push_back(0x7F);
      for (int k = 0; k < 128; ++k) rle.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      rle.push_back(0x81);
      rle.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  Bytes lzw;  // random 12-bit codes: mostly invalid, so build a valid stream of literals instead
  {
    std::uint64_t buffer = 0;
    int bits = 0;
    std::uint32_t next = 258;
    bool have_prev = false;
    auto put = [&](std::uint32_t code) {
      // Codes widen one entry early: at next = 511, bit_width(512) is already 10. The cap holds
      // the width at 12 however far next goes.
      const int width = std::min(12, static_cast<int>(std::bit_width(next + 1)));
      buffer = (buffer << width) | code;
      bits += width;
      // Whole bytes leave from the top of the pending bits, so at most 7 bits wait for the next
      // code.
      while (bits >= 8) {
        bits -= 8;
        lzw.push_back(static_cast<std::uint8_t>(buffer >> bits));
      }
      if (code == 256) {
        next = 258;
        have_prev = false;
      } else {
        // The first code after a clear has no predecessor to pair with and adds no table entry.
        if (have_prev && next < 4096) ++next;
        have_prev = true;
      }
    };
    while (lzw.size() < n) {
      put(256);
      // 3000 literals bring next to 258 + 2999 = 3257, so the table never fills before the next
      // clear code.
      for (int k = 0; k < 3000; ++k) put(rng() % 256);
    }
  }

  measure("ascii85decode", a85, [](const Bytes& in) { return *quarnel::ascii85decode(in); });
  measure("asciihexdecode", hex, [](const Bytes& in) { return *quarnel::asciihexdecode(in); });
  measure("rldecode", rle, [](const Bytes& in) { return *quarnel::rldecode(in); });
  measure("lzwdecode (literals)", lzw, [](const Bytes& in) { return *quarnel::lzwdecode(in); });
  return 0;
}
