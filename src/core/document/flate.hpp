// The decoding steps the document applies itself: zlib inflate with the damaged-data salvage,
// and the PNG row predictors (ISO 32000-1, 7.4.4.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// Places in a zlib stream where inflating can start again, without inflating what comes before:
// the input position (in bits) of a block or of a code inside one, the output position there, the
// up to 32 KiB of output before it (deflated, as it is a window of text that compresses well)
// and, inside a block, the block's header (its type and code tables), which is read again before
// the input that follows the place.
struct FlateAccessPoint {
  static constexpr std::uint32_t kNoHeader = 0xFFFFFFFFu;
  std::uint64_t bit = 0;
  std::size_t out = 0;
  std::uint32_t header = kNoHeader;
  std::uint32_t window_size = 0;
  std::vector<std::uint8_t> window;
};
struct FlateIndex {
  // A block header's bits, from the block's first bit on, packed from the low bit.
  struct Header {
    std::vector<std::uint8_t> bits;
    std::size_t nbits = 0;
  };
  std::vector<FlateAccessPoint> points;  // by output position, the first at 0
  std::vector<Header> headers;
  // What the index holds, about.
  std::uint64_t bytes() const;
};
struct IndexedInflate {
  std::vector<std::uint8_t> data;
  FlateIndex index;
};
// flate_decode of a sound stream, with a place to start again at least every `spacing` bytes of
// output past the first (at a code inside the block when a block is longer). Nothing when the
// stream is damaged or its output passes `max_output`: flate_decode's salvage and cut are for
// those, and a stream read so has no places.
// `starts` (when given) is asked, once the first `head` bytes are out, for the output positions
// where reads will start, ascending (an object stream's objects): one that stands apart from the
// one before it, by a quarter of the spacing or more, gets a place of its own, so that reading
// an object of a stream padded between its objects starts where the object does.
using FlateStarts = std::function<std::vector<std::size_t>(std::span<const std::uint8_t>)>;
std::optional<IndexedInflate> flate_decode_indexed(std::span<const std::uint8_t> data,
                                                   std::size_t max_output, std::size_t spacing,
                                                   std::size_t head = 0,
                                                   const FlateStarts& starts = {},
                                                   bool windows = true);
// Makes the windows of places made without them (`windows` false above), from the whole output:
// a stream whose output is kept whole needs none until it is let go, and most never are.
// With `read_from` (output positions where reads will start), only the places those reads start
// from get windows.
void flate_make_windows(FlateIndex& index, std::span<const std::uint8_t> data,
                        std::span<const std::size_t> read_from = {});
// Deflates `data` (bytes that other filters decoded) in pieces each inflated on its own, so that
// it is read part-way as an inflated stream is with its places: a piece ends every `spacing`
// bytes and before each of `starts` (ascending) that stands a quarter of the spacing or more
// past the piece's beginning. Its places need no windows. Nothing when deflating fails.
struct IndexedDeflate {
  std::vector<std::uint8_t> data;
  FlateIndex index;
};
std::optional<IndexedDeflate> flate_encode_indexed(std::span<const std::uint8_t> data,
                                                   std::size_t spacing,
                                                   std::span<const std::size_t> starts = {});
// The output bytes [from, to) of the stream `index` was made from, inflated from the last place
// at or before `from` (nothing when that place's window was not made); `to` no further than the stream's output. Returns the bytes, or nothing
// when inflating from there fails (the stream was changed). `inflated` is set to the bytes
// inflated, those before `from` included.
std::optional<std::vector<std::uint8_t>> flate_read_range(std::span<const std::uint8_t> data,
                                                          const FlateIndex& index, std::size_t from,
                                                          std::size_t to, std::uint64_t* inflated);

}  // namespace quarnel
