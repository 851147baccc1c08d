// Image data decoding for export: a stream's filters and their parameters, and the run of its
// data through every general filter of the chain (with predictors and an output-size limit),
// stopping in front of the image codecs (DCT, JPX, JBIG2) whose encoded data is what export
// writes. Independent of the document's own stream decoding, which is lenient where this is
// strict: here damaged data is an error and too much output is an error.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/pdf_error.hpp"
#include "model/color_space.hpp"  // ObjectResolver
#include "model/object.hpp"

namespace quarnel {


using FilterList = std::vector<std::pair<std::string, std::optional<PDFDict>>>;

// "Filter" (a name or an array of names) paired with "DecodeParms" (a dictionary or an array).
// With a resolver, references among these entries and the parameters the decoders read are
// followed.
FilterList get_filters(const PDFStream& stream, const ObjectResolver& resolve = {});

bool is_flate_decode(std::string_view name);
bool is_lzw_decode(std::string_view name);
bool is_ascii85_decode(std::string_view name);
bool is_asciihex_decode(std::string_view name);
bool is_runlength_decode(std::string_view name);
bool is_dct_decode(std::string_view name);
bool is_jpx_decode(std::string_view name);
bool is_jbig2_decode(std::string_view name);
bool is_ccittfax_decode(std::string_view name);

// Runs `stream` through `filters` up to the first image codec. With `max_len`, every step's
// output above it fails with DecodeError "decoded data exceeds expected size ({} > {})", or with
// `cut` is cut to its first `max_len` bytes (decoding stops there).
Result<std::vector<std::uint8_t>> decode_stream_data_limited(std::span<const std::uint8_t> stream,
                                                             const FilterList& filters,
                                                             std::optional<std::size_t> max_len,
                                                             bool cut = false);

// The inner steps (their own namespace: the document's stream decoding has a lenient
// apply_png_predictor of its own).
namespace image {
Result<std::vector<std::uint8_t>> flate_decode_limited(std::span<const std::uint8_t> data,
                                                       std::optional<std::size_t> max_len,
                                                       bool cut = false);
Result<void> enforce_max_len(std::size_t len, std::optional<std::size_t> max_len);
// Rows of colors × columns bytes, each byte adding the one `colors` places before; only for 8
// bits per component (anything else, or a row size that is not positive or overflows, leaves
// the data unchanged).
std::vector<std::uint8_t> apply_tiff_predictor(std::int64_t colors, std::int64_t columns,
                                               std::int64_t bits_per_component,
                                               std::vector<std::uint8_t> data);
// PNG rows (a type byte, then the row); a trailing partial row is dropped. Non-positive or
// overflowing parameters leave the data unchanged; a type above 4 is DecodeError "invalid PNG
// predictor".
Result<std::vector<std::uint8_t>> apply_png_predictor(std::span<const std::uint8_t> data,
                                                      std::int64_t columns, std::int64_t colors,
                                                      std::int64_t bits_per_component);
int paeth_predictor(int a, int b, int c);
}  // namespace image

}  // namespace quarnel
