#include "image/image_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "codec/ccitt.hpp"
#include "codec/jbig2.hpp"
#include "image/bmp.hpp"
#include "image/output_file.hpp"
#include "limits.hpp"
#include "model/color_space.hpp"

namespace quarnel {

namespace {

// Returns a saturating sum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::optional<std::int64_t> param_int(const std::optional<PDFDict>& params, std::string_view key) {
  if (!params) return std::nullopt;
  const PDFObject* v = params->get(key);
  if (v == nullptr || v->if_int() == nullptr) return std::nullopt;
  return *v->if_int();
}

bool param_bool(const std::optional<PDFDict>& params, std::string_view key) {
  if (!params) return false;
  const PDFObject* v = params->get(key);
  return v != nullptr && v->if_bool() != nullptr && *v->if_bool();
}

using DecodeRanges = std::vector<std::pair<double, double>>;

// The image's Decode array as `n` (min, max) pairs, it and its numbers followed through
// references; none when it is absent or is not 2n finite numbers: the default then holds, as
// viewers do.
std::optional<DecodeRanges> decode_ranges(const PDFObject* decode, std::size_t n,
                                          const ObjectResolver& resolve) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  decode = follow_refs(decode, resolve, hold, limits::kMaxResolveDepth);
  const PDFArray* da = decode != nullptr ? decode->if_array() : nullptr;
  if (da == nullptr || da->size() != 2 * n) return std::nullopt;
  auto number_at = [&](std::size_t i) {
    const PDFObject* v = follow_refs(&(*da)[i], resolve, hold, limits::kMaxResolveDepth);
    return v != nullptr ? v->number().value_or(NAN) : NAN;
  };
  DecodeRanges out(n);
  for (std::size_t c = 0; c < n; ++c) {
    const double lo = number_at(2 * c);
    const double hi = number_at(2 * c + 1);
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    out[c] = {lo, hi};
  }
  return out;
}

// A colour component 0..1 as a byte. Samples are mapped as lo * (1 - t) + hi * t, which stays
// finite however far apart the Decode values are.
std::uint8_t unit_byte(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The palette index sample `v` of `bits` bits selects through `range` (none: the sample
// itself), rounded and held inside the palette's `colors`.
std::uint64_t palette_index(unsigned v, std::int32_t bits, const std::optional<DecodeRanges>& range,
                            std::uint64_t colors) {
  if (!range) return std::min<std::uint64_t>(v, colors - 1);
  const double maxv = std::ldexp(1.0, bits) - 1;
  const auto [lo, hi] = range->front();
  const double t = static_cast<double>(v) / maxv;
  const double x = std::round(lo * (1 - t) + hi * t);
  if (std::isnan(x) || x <= 0) return 0;
  return x >= static_cast<double>(colors - 1) ? colors - 1 : static_cast<std::uint64_t>(x);
}

std::uint32_t rgb_of(const std::uint8_t* c, std::size_t n) {
  if (n == 1) return c[0] * 0x010101u;
  return (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
}

}  // namespace

std::string next_image_name(std::size_t& seq, std::string_view name, std::string_view ext) {
  // Only ASCII letters and digits survive, so no name can leave the directory or name a
  // hidden file; each other character, whatever its UTF-8 length, becomes one "_".
  std::string clean;
  for (std::size_t i = 0; i < name.size() && clean.size() <= kMaxImageNameBytes; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      clean.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {  // a continuation byte belongs to the character before
      clean.push_back('_');
    }
  }
  if (clean.empty()) clean = "image";
  // A file name has room for 255 bytes; the sequence number keeps cut names apart.
  if (clean.size() > kMaxImageNameBytes) clean.resize(kMaxImageNameBytes);
  ++seq;
  return clean + "_" + std::to_string(seq) + std::string(ext);
}


std::optional<std::uint64_t> expected_image_len_uncapped(const ImageSize& srcsize, std::int32_t bits,
                                                         int components) {
  if (!srcsize.first || !srcsize.second) return std::nullopt;
  return image_sample_bytes(*srcsize.first, *srcsize.second, components, bits);
}

std::uint64_t predictor_overhead(const FilterList& filters, std::int32_t height) {
  for (const auto& [name, params] : filters) {
    const auto p = param_int(params, "Predictor");
    if (p && (*p == 2 || *p >= 10)) return height > 0 ? static_cast<std::uint64_t>(height) : 0;
  }
  return 0;
}

Result<ImageWriter> ImageWriter::create(const std::filesystem::path& outdir) {
  // The system would read such a path only up to the NUL and make another folder.
  if (outdir.native().find('\0') != std::string::npos)
    return fail(PdfError::invalid_argument("path contains a NUL character"));
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) return fail(PdfError::io(ec, outdir.string()));
  if (!std::filesystem::is_directory(outdir, ec)) {
    return fail(PdfError::io(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                             outdir.string()));
  }
  OutputDir dir = QUARNEL_TRY(OutputDir::open(outdir));
  return ImageWriter(std::move(dir));
}

void ImageWriter::set_output_budget(std::uint64_t input_bytes) {
  const std::uint64_t per_input =
      input_bytes > UINT64_MAX / limits::kImageOutputBytesPerInputByte
          ? UINT64_MAX
          : input_bytes * limits::kImageOutputBytesPerInputByte;
  bytes_left_ = sat_add(limits::kMaxImageOutputBytesFloor, per_input);
  files_left_ = sat_add(limits::kMaxImageOutputFilesFloor, input_bytes / limits::kImageOutputInputBytesPerFile);
  output_spent_ = false;
  refused_ = 0;
  files_written_ = 0;
  bytes_written_ = 0;
}

bool ImageWriter::admit(std::uint64_t bytes) {
  if (output_spent_ || files_left_ == 0 || bytes > bytes_left_) {
    output_spent_ = true;
    return false;
  }
  --files_left_;
  bytes_left_ -= bytes;
  ++files_written_;
  bytes_written_ += bytes;
  return true;
}

Result<std::string> ImageWriter::refuse() {
  ++refused_;
  return fail(PdfError::decode_error(kOutputBoundText));
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name,
                                                           std::string_view ext,
                                                           std::span<const std::uint8_t> data) {
  if (!admit(data.size())) return refuse();
  std::string filename = next_image_name(seq_, name, ext);
  QUARNEL_TRY_VOID(write_whole_file(dir_, filename, data));
  return filename;
}

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream,
                                              ImageSize srcsize, std::int32_t bits,
                                              const std::vector<std::string>& colorspace,
                                              const PDFDict* resources,
                                              const ImagePlaces& places) {
  auto r = export_inner(name, stream, srcsize, bits, colorspace, resources, places);
  if (!r && r.error().kind() == PdfError::Kind::Io && !write_error_) write_error_ = r.error();
  return r;
}

Result<std::string> ImageWriter::save_samples(std::string_view name, std::int32_t bits,
                                              std::int32_t width, std::int32_t height,
                                              std::int32_t bytes_per_pixel,
                                              std::span<const std::uint8_t> data,
                                              std::span<const std::uint8_t> own,
                                              std::array<std::uint32_t, 2> two_colours) {
  // Padding is not bounded by the expected sample size (a 1-pixel-wide 1-bit row takes 4
  // bytes), so a bitmap past the limit is written as the samples themselves.
  const std::uint64_t linesize = bmp_linesize(bits, width);
  const auto rows = static_cast<std::uint64_t>(height);
  if (linesize * rows > limits::kMaxBmpPixelBytes) return write_and_return_filename(name, ".bin", own);
  // Rows the data does not reach are written as zeros: a few bytes may declare a huge image,
  // and may be drawn many times. Those zeros are charged to the call's budget.
  const std::uint64_t rowbytes =
      bits == 1 ? (static_cast<std::uint64_t>(width) + 7) / 8
                : static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(std::max(bytes_per_pixel, 1));
  const std::uint64_t covered = rowbytes == 0 ? rows : std::min<std::uint64_t>(rows, (data.size() + rowbytes - 1) / rowbytes);
  const std::uint64_t padding = (rows - covered) * linesize;
  if (padding > padding_budget_) return write_and_return_filename(name, ".bin", own);
  padding_budget_ -= padding;
  const std::uint64_t colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  if (!admit(54 + 4 * colors + linesize * rows)) return refuse();
  return save_bmp(seq_,
                  BmpSaveArgs{dir_, name, bits, width, height, bytes_per_pixel, data, two_colours});
}

Result<std::string> ImageWriter::export_inner(std::string_view name, const PDFStream& stream,
                                              const ImageSize& srcsize, std::int32_t bits,
                                              const std::vector<std::string>& colorspace,
                                              const PDFDict* resources, const ImagePlaces& places) {
  // Spent, the draw costs nothing more: no decoding for a file that is not written.
  if (output_spent_) return refuse();
  const FilterList filters = get_filters(stream, resolve_);
  const std::string last = filters.empty() ? std::string() : filters.back().first;
  const bool image_codec = !filters.empty() && (is_dct_decode(last) || is_jpx_decode(last) ||
                                                is_jbig2_decode(last) || is_ccittfax_decode(last));
  ImageColor color;
  if (const PDFObject* cs = stream.attrs.get_any({"ColorSpace", "CS"}); cs != nullptr) {
    std::optional<SourceKey> at;
    if (places.image != nullptr)
      at = places.image->key(stream.attrs.get("ColorSpace") != nullptr ? "ColorSpace" : "CS");
    color = resolve_image_color(cs, resources, resolve_, caches_, at ? &*at : nullptr,
                                places.resources);
  } else {
    color.components = components_of_names(colorspace);
  }
  std::vector<std::shared_ptr<const PDFObject>> hold;
  const PDFObject* mask =
      follow_refs(stream.attrs.get_any({"ImageMask", "IM"}), resolve_, hold, limits::kMaxResolveDepth);
  const bool image_mask = mask != nullptr && mask->if_bool() != nullptr && *mask->if_bool();
  if (image_mask) {
    color = ImageColor{};
    color.components = 1;
  }

  // The expected size counts raw samples; compressed image data (a JPEG under Flate, fax
  // codes) bears no relation to it and is held to the general limit only.
  std::optional<std::uint64_t> expected;
  if (!image_codec) expected = expected_image_len_uncapped(srcsize, bits, color.components);
  if (expected && *expected > kMaxExportImageBytes)
    return write_and_return_filename(name, ".bin", stream.get_rawdata());
  std::uint64_t limit = kMaxExportImageBytes;
  if (expected) {
    const std::int32_t h = srcsize.second.value_or(0);
    limit = std::min<std::uint64_t>(sat_add(*expected, predictor_overhead(filters, h)), kMaxExportImageBytes);
  }
  // Data beyond the samples the image declares is cut; data that does not decode is written as
  // it is stored, so that no image goes without a file.
  auto decoded = decode_stream_data_limited(stream.get_rawdata(), filters, limit, expected.has_value());
  if (!decoded) return write_and_return_filename(name, ".bin", stream.get_rawdata());
  std::vector<std::uint8_t> data = std::move(*decoded);
  if (expected && data.size() > *expected) data.resize(static_cast<std::size_t>(*expected));

  if (!filters.empty() && is_dct_decode(last)) return write_and_return_filename(name, ".jpg", data);
  if (!filters.empty() && is_jpx_decode(last)) return write_and_return_filename(name, ".jp2", data);
  if (!filters.empty() && is_jbig2_decode(last)) {
    // Data that is already a JBIG2 file (it starts with the file header) is written as it is.
    static constexpr std::uint8_t kJbig2FileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    if (data.size() >= 8 && std::equal(kJbig2FileId, kJbig2FileId + 8, data.begin()))
      return write_and_return_filename(name, ".jb2", data);
    auto file = jbig2_file(filters, data);
    if (!file) return write_and_return_filename(name, ".bin", data);
    return write_and_return_filename(name, ".jb2", *file);
  }
  const bool sized = srcsize.first && srcsize.second && *srcsize.first > 0 && *srcsize.second > 0;
  if (!sized) return write_and_return_filename(name, ".bin", data);
  const std::int32_t w = *srcsize.first, h = *srcsize.second;
  const PDFObject* decode = stream.attrs.get_any({"Decode", "D"});
  if (!filters.empty() && is_ccittfax_decode(last)) {
    // Decoded fax data is 1-bit samples like any other, coloured the same way.
    auto samples = decode_fax(filters.back().second, data, w, h, bits);
    if (!samples) return write_and_return_filename(name, ".bin", data);
    return export_two_colours(name, color, image_mask, decode, *samples, w, h);
  }
  if (color.unusable) return write_and_return_filename(name, ".bin", data);
  if (color.convert) return export_converted(name, *color.convert, decode, data, w, h, bits);
  if (color.indexed) return export_indexed(name, color, decode, data, w, h, bits);
  if (bits == 1 && color.components <= 1)
    return export_two_colours(name, color, image_mask, decode, data, w, h);
  if (bits == 8 && (color.components == 1 || color.components == 3))
    return export_device8(name, color.components, decode, data, w, h);
  return write_and_return_filename(name, ".bin", data);
}

// 1-bit samples stay a 1-bit bitmap whose colour table holds the colours of samples 0 and 1: a
// palette's entries, a converted space's colours or grey through Decode (black and white by
// default). A stencil mask paints (black) where its decoded sample is 0.
Result<std::string> ImageWriter::export_two_colours(std::string_view name, const ImageColor& color,
                                                    bool image_mask, const PDFObject* decode,
                                                    std::span<const std::uint8_t> samples,
                                                    std::int32_t width, std::int32_t height) {
  if (color.unusable) return write_and_return_filename(name, ".bin", samples);
  std::array<std::uint32_t, 2> table = {0x000000, 0xFFFFFF};
  if (color.indexed) {
    const auto bpc = static_cast<std::size_t>(color.base_components);
    const std::uint64_t colors = bpc == 0 ? 0 : color.palette.size() / bpc;
    if (colors == 0 || (bpc != 1 && bpc != 3))
      return write_and_return_filename(name, ".bin", samples);
    const auto range = decode_ranges(decode, 1, resolve_);
    for (unsigned v = 0; v < 2; ++v)
      table[v] = rgb_of(color.palette.data() + palette_index(v, 1, range, colors) * bpc, bpc);
  } else if (color.convert && color.convert->inputs() == 1) {
    const auto k = static_cast<std::size_t>(color.convert->outputs());
    const auto range = decode_ranges(decode, 1, resolve_);
    const auto [lo, hi] = range ? range->front() : color.convert->range(0);
    std::uint64_t work = 0;
    for (unsigned v = 0; v < 2; ++v) {
      const double in = v == 0 ? lo : hi;
      std::array<std::uint8_t, 3> out{};
      if (!color.convert->convert(std::span<const double>(&in, 1),
                                  std::span<std::uint8_t>(out.data(), k), work))
        return write_and_return_filename(name, ".bin", samples);
      table[v] = rgb_of(out.data(), k);
    }
  } else if (color.components <= 1) {
    if (const auto range = decode_ranges(decode, 1, resolve_)) {
      const auto [lo, hi] = range->front();
      for (unsigned v = 0; v < 2; ++v) {
        const double d = v == 0 ? lo : hi;
        table[v] = (image_mask ? (d >= 0.5 ? 255u : 0u) : unit_byte(d)) * 0x010101u;
      }
    }
  }
  // Fax data in a space of several components (which one sample a pixel cannot fill) keeps
  // black and white.
  return save_samples(name, 1, width, height, 1, samples, samples, table);
}

// 8-bit grey or RGB samples are written as they are, or each component through Decode.
Result<std::string> ImageWriter::export_device8(std::string_view name, int components,
                                                const PDFObject* decode,
                                                std::span<const std::uint8_t> data,
                                                std::int32_t width, std::int32_t height) {
  const auto n = static_cast<std::size_t>(components);
  const std::int32_t bits = components == 1 ? 8 : 24;
  const auto range = decode_ranges(decode, n, resolve_);
  const bool identity = !range || std::all_of(range->begin(), range->end(), [](const auto& r) {
    return r.first == 0 && r.second == 1;
  });
  if (identity) return save_samples(name, bits, width, height, components, data, data);
  std::array<std::array<std::uint8_t, 256>, 3> table{};
  for (std::size_t c = 0; c < n; ++c) {
    const auto [lo, hi] = (*range)[c];
    for (unsigned v = 0; v < 256; ++v)
      table[c][v] = unit_byte(lo * (1 - v / 255.0) + hi * (v / 255.0));
  }
  std::vector<std::uint8_t> pixels(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) pixels[i] = table[i % n][data[i]];
  return save_samples(name, bits, width, height, components, pixels, data);
}

// Indices of 1, 2, 4 or 8 bits become the palette's colours: 8-bit grey or 24-bit RGB samples.
// Decode maps each sample to its index ([1 0] on 1-bit samples swaps the two entries). Only the
// rows the data covers are expanded; an index past the palette takes its last colour.
Result<std::string> ImageWriter::export_indexed(std::string_view name, const ImageColor& color,
                                                const PDFObject* decode,
                                                std::span<const std::uint8_t> data,
                                                std::int32_t width, std::int32_t height,
                                                std::int32_t bits) {
  const auto bpc = static_cast<std::uint64_t>(color.base_components);
  const std::uint64_t colors = bpc == 0 ? 0 : color.palette.size() / bpc;
  if ((bits != 1 && bits != 2 && bits != 4 && bits != 8) || colors == 0 || (bpc != 1 && bpc != 3))
    return write_and_return_filename(name, ".bin", data);
  const auto w = static_cast<std::uint64_t>(width);
  const std::uint64_t rowbytes = (w * static_cast<std::uint64_t>(bits) + 7) / 8;
  const std::uint64_t rows = std::min<std::uint64_t>(static_cast<std::uint64_t>(height), data.size() / rowbytes);
  if (bmp_linesize(bpc == 1 ? 8 : 24, width) * static_cast<std::uint64_t>(height) > limits::kMaxBmpPixelBytes)
    return write_and_return_filename(name, ".bin", data);
  const auto range = decode_ranges(decode, 1, resolve_);
  std::array<std::uint8_t, 256> index_of{};
  for (unsigned v = 0; v < (1u << bits); ++v)
    index_of[v] = static_cast<std::uint8_t>(
        palette_index(v, bits, range, std::min<std::uint64_t>(colors, 256)));
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(rows * w * bpc));
  const unsigned mask = (1u << bits) - 1;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = data.data() + y * rowbytes;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t bit = x * static_cast<std::uint64_t>(bits);
      const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
      const std::uint64_t index = index_of[(row[bit / 8] >> shift) & mask];
      const std::uint8_t* c = color.palette.data() + index * bpc;
      pixels.insert(pixels.end(), c, c + bpc);
    }
  }
  return save_samples(name, bpc == 1 ? 8 : 24, width, height, static_cast<std::int32_t>(bpc), pixels, data);
}

// Samples of 1 to 16 bits in a converted space become 8-bit grey or 24-bit RGB, each component
// mapped through Decode (or the space's ranges) first. Samples of one component of up to 8 bits
// are converted once per possible value; others once per colour a small cache does not hold.
// Only the rows the data covers are converted.
Result<std::string> ImageWriter::export_converted(std::string_view name, const ColorConverter& convert,
                                                  const PDFObject* decode, std::span<const std::uint8_t> data,
                                                  std::int32_t width, std::int32_t height,
                                                  std::int32_t bits) {
  const auto n = static_cast<std::size_t>(convert.inputs());
  const auto k = static_cast<std::size_t>(convert.outputs());
  const auto w = static_cast<std::uint64_t>(width);
  if ((bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) ||
      bmp_linesize(k == 1 ? 8 : 24, width) * static_cast<std::uint64_t>(height) > limits::kMaxBmpPixelBytes)
    return write_and_return_filename(name, ".bin", data);
  // Sample value v of component c is lo[c] + v * step[c].
  const double maxv = std::ldexp(1.0, bits) - 1;
  std::array<double, limits::kMaxFunctionInputs> lo{}, step{};
  const auto given = decode_ranges(decode, n, resolve_);
  for (std::size_t c = 0; c < n; ++c) {
    const auto [dmin, dmax] = given ? (*given)[c] : convert.range(static_cast<int>(c));
    lo[c] = dmin;
    step[c] = (dmax - dmin) / maxv;
  }
  const std::uint64_t rowbytes = (w * n * static_cast<std::uint64_t>(bits) + 7) / 8;
  const std::uint64_t rows = std::min<std::uint64_t>(static_cast<std::uint64_t>(height), data.size() / rowbytes);
  std::uint64_t work = 0;
  std::array<double, limits::kMaxFunctionInputs> in{};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rows * w * k));
  // One component of at most 8 bits: a table of every value.
  std::vector<std::uint8_t> table;
  if (n == 1 && bits <= 8) {
    table.resize((std::size_t{1} << bits) * k);
    for (std::size_t v = 0; v < (std::size_t{1} << bits); ++v) {
      in[0] = lo[0] + static_cast<double>(v) * step[0];
      if (!convert.convert(std::span<const double>(in.data(), 1), std::span<std::uint8_t>(&table[v * k], k), work))
        return write_and_return_filename(name, ".bin", data);
    }
  }
  // Otherwise a direct-mapped cache keyed by the pixel's sample bits (when they fit 64 bits).
  struct Slot {
    std::uint64_t key = 0;
    bool used = false;
    std::array<std::uint8_t, 3> rgb{};
  };
  constexpr std::size_t kSlots = 4096;
  const bool keyed = table.empty() && n * static_cast<std::size_t>(bits) <= 64;
  std::vector<Slot> cache(keyed ? kSlots : 0);
  const unsigned mask = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
  std::uint8_t* px = pixels.data();
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = data.data() + y * rowbytes;
    std::uint64_t bit = 0;
    for (std::uint64_t x = 0; x < w; ++x, px += k) {
      std::uint64_t key = 0;
      std::array<unsigned, limits::kMaxFunctionInputs> sv{};
      for (std::size_t c = 0; c < n; ++c, bit += static_cast<std::uint64_t>(bits)) {
        unsigned v;
        if (bits == 8) {
          v = row[bit / 8];
        } else if (bits == 16) {
          v = (static_cast<unsigned>(row[bit / 8]) << 8) | row[bit / 8 + 1];
        } else {
          v = (row[bit / 8] >> (8 - static_cast<unsigned>(bits) - bit % 8)) & mask;
        }
        sv[c] = v;
        key = (key << bits) | v;
      }
      if (!table.empty()) {
        std::copy_n(&table[sv[0] * k], k, px);
        continue;
      }
      Slot* slot = nullptr;
      if (keyed) {
        slot = &cache[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52)];
        if (slot->used && slot->key == key) {
          std::copy_n(slot->rgb.begin(), k, px);
          continue;
        }
      }
      for (std::size_t c = 0; c < n; ++c) in[c] = lo[c] + sv[c] * step[c];
      if (!convert.convert(std::span<const double>(in.data(), n), std::span<std::uint8_t>(px, k), work) ||
          work > limits::kMaxExportColorWork)
        return write_and_return_filename(name, ".bin", data);
      if (slot != nullptr) {
        slot->used = true;
        slot->key = key;
        std::copy_n(px, k, slot->rgb.begin());
      }
    }
  }
  return save_samples(name, k == 1 ? 8 : 24, width, height, static_cast<std::int32_t>(k), pixels, data);
}

// Group 4 data (K < 0) is decoded into 1-bit samples (BlackIs1 decides which value a black
// pixel takes, as the filter defines it). Other fax data has no decoder here: none, and it is
// written as it is stored, never as a bitmap of its encoded bytes.
std::optional<std::vector<std::uint8_t>> ImageWriter::decode_fax(
    const std::optional<PDFDict>& params, std::span<const std::uint8_t> data, std::int32_t width,
    std::int32_t height, std::int32_t bits) {
  const std::int64_t k = param_int(params, "K").value_or(0);
  const std::int64_t columns = param_int(params, "Columns").value_or(1728);
  if (k >= 0 || bits != 1 || columns != width || param_bool(params, "EncodedByteAlign") ||
      static_cast<std::uint64_t>(width) > limits::kMaxFaxWidth) {
    return std::nullopt;
  }
  auto decoder = CCITTFaxDecoder::create(static_cast<std::uint64_t>(width), false,
                                         param_bool(params, "BlackIs1"));
  if (!decoder) return std::nullopt;
  decoder->feedbytes(data);
  std::vector<std::uint8_t> samples = decoder->close();
  const std::uint64_t rowbytes = (static_cast<std::uint64_t>(width) + 7) / 8;
  const std::uint64_t want = rowbytes * static_cast<std::uint64_t>(height);
  if (samples.size() > want) samples.resize(static_cast<std::size_t>(want));
  return samples;
}

Result<std::vector<std::uint8_t>> ImageWriter::jbig2_file(const FilterList& filters,
                                                          std::vector<std::uint8_t> data) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  std::vector<const PDFStream*> globals;
  for (const auto& [fname, params] : filters) {
    if (!is_jbig2_decode(fname) || !params) continue;
    const PDFObject* g =
        follow_refs(params->get("JBIG2Globals"), resolve_, hold, limits::kMaxResolveDepth);
    if (g != nullptr && g->if_stream() != nullptr) globals.push_back(g->if_stream());
  }
  if (globals.size() > 1)
    return fail(PdfError::invalid_argument(
        "There should never be more than one JBIG2Globals associated with a JBIG2 embedded image"));
  std::vector<std::uint8_t> buffer;
  if (globals.size() == 1) {
    // Bounded like every other stream: a Flate bomb here must not exhaust memory.
    buffer = QUARNEL_TRY(decode_stream_data_limited(globals[0]->get_rawdata(),
                                                    get_filters(*globals[0], resolve_),
                                                    kMaxExportImageBytes));
    while (!buffer.empty() && buffer.back() == 0x0A) buffer.pop_back();
  }
  buffer.insert(buffer.end(), data.begin(), data.end());
  Jbig2StreamReader reader(buffer);
  std::vector<Jbig2Segment> segments = QUARNEL_TRY(reader.get_segments());
  std::vector<std::uint8_t> file;
  Jbig2StreamWriter writer(file);
  QUARNEL_TRY_VOID(writer.write_file(segments, true));
  return file;
}

}  // namespace quarnel
