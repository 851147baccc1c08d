#include "model/color_space.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace quarnel {
namespace {

TEST(ImageSampleBytes, RowsArePaddedAndSizesPast64BitsSaturate) {
  struct Case {
    std::int64_t w, h, components, bits;
    std::optional<std::uint64_t> want;
  };
  constexpr std::uint64_t kMax = UINT64_MAX;
  const Case cases[] = {
      {1, 1, 1, 1, 1},
      {9, 2, 1, 1, 4},      // 9 bits a row: 2 bytes
      {3, 2, 3, 8, 18},
      {5, 3, 1, 4, 9},      // 20 bits a row: 3 bytes
      {2, 2, 4, 16, 32},
      // 2^31 · 32 · 16 bits a row is 2^37 bytes; times 2^31 rows is past 64 bits.
      {INT32_MAX, INT32_MAX, 32, 16, kMax},
      {INT64_MAX, 1, 2, 16, kMax},
      {0, 5, 1, 8, std::nullopt},
      {5, -1, 1, 8, std::nullopt},
      {5, 5, 0, 8, std::nullopt},
      {5, 5, 1, 3, std::nullopt},
      {5, 5, 1, 32, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_sample_bytes(c.w, c.h, c.components, c.bits), c.want)
        << c.w << "x" << c.h << " components " << c.components << " bits " << c.bits;
  }
}

}  // namespace
}  // namespace quarnel
