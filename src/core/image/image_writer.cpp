#include "image/image_writer.hpp"

#include <algorithm>
#include <system_error>

#include "codec/ccitt.hpp"
#include "codec/jbig2.hpp"
#include "image/bmp.hpp"
#include "image/output_file.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

bool ieq_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lo(x) == lo(y);
         });
}

template <typename Pred>
bool any_name(const std::vector<std::string>& names, Pred pred) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return pred(n); });
}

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

}  // namespace

std::pair<std::filesystem::path, std::string> next_image_path(const std::filesystem::path& outdir,
                                                              std::size_t& seq,
                                                              std::string_view name,
                                                              std::string_view ext) {
  // Only ASCII letters and digits survive, so no name can leave the directory or name a
  // hidden file; each other character, whatever its UTF-8 length, becomes one "_".
  std::string clean;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      clean.push_back(static_cast<char>(c));
    } else if ((c & 0xC0) != 0x80) {  // a continuation byte belongs to the character before
      clean.push_back('_');
    }
  }
  if (clean.empty()) clean = "image";
  ++seq;
  std::string filename = clean + "_" + std::to_string(seq) + std::string(ext);
  return {outdir / filename, filename};
}

bool matches_colorspace(std::string_view name, std::string_view full, std::string_view abbreviation) {
  return name == full || ieq_ascii(name, abbreviation);
}
bool is_device_gray_name(std::string_view n) { return matches_colorspace(n, "DeviceGray", "G"); }
bool is_device_rgb_name(std::string_view n) { return matches_colorspace(n, "DeviceRGB", "RGB"); }
bool is_device_cmyk_name(std::string_view n) { return matches_colorspace(n, "DeviceCMYK", "CMYK"); }

std::optional<std::uint64_t> expected_image_len_uncapped(const ImageSize& srcsize, std::int32_t bits,
                                                         const std::vector<std::string>& colorspace) {
  if (!srcsize.first || !srcsize.second) return std::nullopt;
  const std::int32_t w = *srcsize.first, h = *srcsize.second;
  if (w <= 0 || h <= 0 || bits <= 0) return std::nullopt;
  const auto uw = static_cast<std::uint64_t>(w), uh = static_cast<std::uint64_t>(h);
  if (bits == 1) return (uw + 7) / 8 * uh;
  if (bits == 8) {
    std::uint64_t comps = 1;
    if (any_name(colorspace, is_device_cmyk_name)) {
      comps = 4;
    } else if (any_name(colorspace, is_device_rgb_name)) {
      comps = 3;
    }
    return uw * uh * comps;  // < 2^31 · 2^31 · 4: no overflow
  }
  return std::nullopt;
}

std::uint64_t predictor_overhead(const FilterList& filters, std::int32_t height) {
  for (const auto& [name, params] : filters) {
    const auto p = param_int(params, "Predictor");
    if (p && (*p == 2 || *p >= 10)) return height > 0 ? static_cast<std::uint64_t>(height) : 0;
  }
  return 0;
}

Result<ImageWriter> ImageWriter::create(const std::filesystem::path& outdir) {
  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  if (ec) return fail(PdfError::io(ec));
  if (!std::filesystem::is_directory(outdir, ec))
    return fail(PdfError::io(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
  return ImageWriter(outdir);
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name,
                                                           std::string_view ext,
                                                           std::span<const std::uint8_t> data) {
  auto [path, filename] = next_image_path(outdir_, seq_, name, ext);
  QUARNEL_TRY_VOID(write_whole_file(path, data));
  return filename;
}

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream,
                                              ImageSize srcsize, std::int32_t bits,
                                              const std::vector<std::string>& colorspace) {
  auto r = export_inner(name, stream, srcsize, bits, colorspace);
  if (!r && r.error().kind() == PdfError::Kind::Io && !write_error_) write_error_ = r.error();
  return r;
}

Result<std::string> ImageWriter::save_samples(std::string_view name, std::int32_t bits,
                                              std::int32_t width, std::int32_t height,
                                              std::int32_t bytes_per_pixel,
                                              std::span<const std::uint8_t> data) {
  // Padding is not bounded by the expected sample size (a 1-pixel-wide 1-bit row takes 4
  // bytes), so a bitmap past the limit is written as the samples themselves.
  if (bmp_linesize(bits, width) * static_cast<std::uint64_t>(height) > limits::kMaxBmpPixelBytes)
    return write_and_return_filename(name, ".bin", data);
  return save_bmp(seq_, BmpSaveArgs{outdir_, name, bits, width, height, bytes_per_pixel, data});
}

Result<std::string> ImageWriter::export_inner(std::string_view name, const PDFStream& stream,
                                              const ImageSize& srcsize, std::int32_t bits,
                                              const std::vector<std::string>& colorspace) {
  const FilterList filters = get_filters(stream, resolve_);
  const std::string last = filters.empty() ? std::string() : filters.back().first;
  const bool image_codec = !filters.empty() &&
                           (is_dct_decode(last) || is_jpx_decode(last) || is_jbig2_decode(last));

  bool too_large = false;
  std::uint64_t limit = kMaxExportImageBytes;
  // The expected size counts raw samples; compressed image data (a JPEG under Flate) bears no
  // relation to it and is held to the general limit only.
  if (auto expected = expected_image_len_uncapped(srcsize, bits, colorspace); expected && !image_codec) {
    too_large = *expected > kMaxExportImageBytes;
    const std::int32_t h = srcsize.second.value_or(0);
    limit = std::min<std::uint64_t>(sat_add(*expected, predictor_overhead(filters, h)),
                                    kMaxExportImageBytes);
  }
  if (too_large) return write_and_return_filename(name, ".bin", stream.get_rawdata());

  std::vector<std::uint8_t> data =
      QUARNEL_TRY(decode_stream_data_limited(stream.get_rawdata(), filters, limit));

  if (!filters.empty() && is_dct_decode(last)) return write_and_return_filename(name, ".jpg", data);
  if (!filters.empty() && is_jpx_decode(last)) return write_and_return_filename(name, ".jp2", data);
  if (!filters.empty() && is_jbig2_decode(last)) {
    std::vector<std::uint8_t> file = QUARNEL_TRY(jbig2_file(filters, std::move(data)));
    return write_and_return_filename(name, ".jb2", file);
  }
  const bool sized = srcsize.first && srcsize.second && *srcsize.first > 0 && *srcsize.second > 0;
  if (!sized) return write_and_return_filename(name, ".bin", data);
  const std::int32_t w = *srcsize.first, h = *srcsize.second;
  if (!filters.empty() && is_ccittfax_decode(last))
    return export_ccitt(name, filters.back().second, data, w, h, bits);
  if (bits == 1) return save_samples(name, 1, w, h, 1, data);
  if (bits == 8 && any_name(colorspace, is_device_gray_name)) return save_samples(name, 8, w, h, 1, data);
  if (bits == 8 && any_name(colorspace, is_device_rgb_name)) return save_samples(name, 24, w, h, 3, data);
  return write_and_return_filename(name, ".bin", data);
}

// Group 4 data (K < 0) is decoded into 1-bit samples (BlackIs1 decides which value a black
// pixel takes, as the filter defines it) and saved as a bitmap. Other fax data has no decoder
// here and is written as it is stored, never as a bitmap of its encoded bytes.
Result<std::string> ImageWriter::export_ccitt(std::string_view name, const std::optional<PDFDict>& params,
                                              std::span<const std::uint8_t> data,
                                              std::int32_t width, std::int32_t height,
                                              std::int32_t bits) {
  const std::int64_t k = param_int(params, "K").value_or(0);
  const std::int64_t columns = param_int(params, "Columns").value_or(1728);
  if (k >= 0 || bits != 1 || columns != width || param_bool(params, "EncodedByteAlign") ||
      static_cast<std::uint64_t>(width) > limits::kMaxFaxWidth) {
    return write_and_return_filename(name, ".bin", data);
  }
  auto decoder = CCITTFaxDecoder::create(static_cast<std::uint64_t>(width), false,
                                         param_bool(params, "BlackIs1"));
  if (!decoder) return write_and_return_filename(name, ".bin", data);
  decoder->feedbytes(data);
  std::vector<std::uint8_t> samples = decoder->close();
  const std::uint64_t rowbytes = (static_cast<std::uint64_t>(width) + 7) / 8;
  const std::uint64_t want = rowbytes * static_cast<std::uint64_t>(height);
  if (samples.size() > want) samples.resize(static_cast<std::size_t>(want));
  return save_samples(name, 1, width, height, 1, samples);
}

Result<std::vector<std::uint8_t>> ImageWriter::jbig2_file(const FilterList& filters,
                                                          std::vector<std::uint8_t> data) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  std::vector<const PDFStream*> globals;
  for (const auto& [fname, params] : filters) {
    if (!is_jbig2_decode(fname) || !params) continue;
    const PDFObject* g = params->get("JBIG2Globals");
    if (g != nullptr && g->if_ref() != nullptr && resolve_) {
      auto r = resolve_(*g->if_ref());
      if (r) hold.push_back(r);
      g = r.get();
    }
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
