// The decoding steps the document applies itself: zlib inflate with the damaged-data salvage,
// and the PNG row predictors (ISO 32000-1, 7.4.4.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

// Inflates a zlib stream. On any decoder error the data is inflated again one byte at a time
// and whatever came out before the error is the result, so a cut-off stream yields a prefix.
// Output stops at `max_output` bytes (the rest is dropped, as for damaged data). Memory running
// out throws std::bad_alloc here and in the functions below: it is not damaged data, and a
// prefix would read as the whole stream.
std::vector<std::uint8_t> flate_decode(std::span<const std::uint8_t> data, std::size_t max_output);
// `stages` inflates in a row ([/FlateDecode /FlateDecode ...]), each stage decoding the output
// of the one before as it comes, so that only the last output is ever held whole; the result is
// that of flate_decode applied `stages` times, each stage's output cut at `max_output`.
std::vector<std::uint8_t> flate_decode_chain(std::span<const std::uint8_t> data, std::size_t stages,
                                             std::size_t max_output);
std::vector<std::uint8_t> decompress_corrupted(std::span<const std::uint8_t> data, std::size_t max_output);

// PNG predictor rows (a filter-type byte, then the row). An incomplete last row is dropped.
// Parameters whose row length overflows leave the data unchanged.
std::vector<std::uint8_t> apply_png_predictor(std::vector<std::uint8_t> data, std::int64_t colors,
                                              std::int64_t bits_per_component, std::int64_t columns);

int paeth_predictor(int a, int b, int c);

}  // namespace quarnel
