// Throughput of the raw-bytes box repair (MB/s of input) on ordinary and hostile shapes, each at
// two sizes: a linear scan keeps the same rate at both. Run with `taskset -c 0`.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "document/repair.hpp"

namespace {

using quarnel::repair_bytes;

// Repeats the repair until a second has passed, always at least once, and divides the bytes of all
// runs by the time. One more run, untimed, supplies the output for counting changed bytes.
void measure(const char* name, const std::string& input) {
  const auto start = std::chrono::steady_clock::now();
  int runs = 0;
  double seconds = 0;
  do {
    auto out = repair_bytes(input);
    ++runs;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 1.0);
  const auto out = repair_bytes(input);
  std::size_t changed = 0;
  // Compares equal offsets, so the output must be at least as long as the input. The cast matters
  // where char is signed: 0xFF would otherwise compare as -1 against 255.
  for (std::size_t i = 0; i < input.size(); ++i) changed += (*out)[i] != std::uint8_t(input[i]);
  std::printf("%-34s %9zu bytes %8.1f MB/s  (%zu bytes changed, %d runs)\n", name, input.size(),
              static_cast<double>(input.size()) * runs / seconds / 1e6, changed, runs);
}

// Appends whole units, so the result may pass size: "/MediaBox[" for 8388608 bytes gives 8388610.
// An empty unit would never end the loop.
std::string repeat(const std::string& unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

}  // namespace

int main() {
  for (std::size_t size : {std::size_t{8} << 20, std::size_t{32} << 20}) {
    // Seeding anew for each size makes the smaller random input a prefix of the larger.
    std::mt19937 rng(1);
    std::string random(size, '\0');
    for (auto& c : random) c = static_cast<char>(rng());
    measure("random bytes (compressed data)", random);
    measure("reversed boxes", repeat("/MediaBox [612 792 0 0] /CropBox [ 0 792 612 0 ]\n", size));
    measure("\"/MediaBox[\" never closed", repeat("/MediaBox[", size));
    measure("\"/MediaBox[\" closed at the end", repeat("/MediaBox[", size) + "]");
    measure("keys without arrays", repeat("/MediaBox /CropBox ", size));
    measure("key, whitespace run, no array", "/MediaBox" + std::string(size, ' ') + "x");
    measure("box with whitespace runs", "/MediaBox [" + std::string(size / 2, ' ') + "612 792 0 0" +
                                            std::string(size / 2, '\n') + "]");
    measure("one box of many tokens", "/MediaBox [" + repeat("612 ", size) + "]");
  }
}
