// ImageWriter: saves the images of pages as files in one output directory. The file type
// follows the stream's last filter and the image format: JPEG (.jpg), JPEG 2000 (.jp2) and
// JBIG2 (.jb2, made standalone) are written in their own formats; 1-bit samples, 8-bit samples of
// one or three components in a device or ICC-based space, images in a space converted to grey or
// RGB (Separation, DeviceN, CalGray, CalRGB, Lab; see color_convert.hpp) and indexed images (in
// their palette's colours) as BMP, Group 4 fax data decoded first and coloured as other 1-bit
// samples are; each in the colours its Decode array gives (1-bit samples as a 1-bit BMP whose
// colour table holds their two colours). Anything else is written as the decoded bytes (.bin),
// among them the samples of a converted space whose colours cannot be computed, and data that
// cannot be decoded as it is stored (.bin): every image gets a file.
// Files are named "{name}_{seq}{ext}" with the name reduced to ASCII letters and digits and cut
// to kMaxImageNameBytes, so they always land inside the directory.
//
// One user at a time (the layout devices of one thread, or the Python class behind a mutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/pdf_error.hpp"
#include "image/image_color.hpp"
#include "image/image_decode.hpp"
#include "image/output_file.hpp"
#include "layout/device/layout_analyzer.hpp"
#include "limits.hpp"
#include "model/object.hpp"

namespace quarnel {

// Largest decoded size export accepts.
inline constexpr std::size_t kMaxExportImageBytes = std::size_t{256} << 20;
// Longest cleaned image name in a file name (the sequence number and extension follow it).
inline constexpr std::size_t kMaxImageNameBytes = 200;

using ImageSize = std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>;

// The file name of the next file: `seq` raised by 1 first.
std::string next_image_name(std::size_t& seq, std::string_view name, std::string_view ext);

// Bytes of samples (rows padded to whole bytes) of an image with `components` per pixel; none
// without a size, components or a depth of 1, 2, 4, 8 or 16.
std::optional<std::uint64_t> expected_image_len_uncapped(const ImageSize& srcsize, std::int32_t bits,
                                                         int components);
std::uint64_t predictor_overhead(const FilterList& filters, std::int32_t height);

class ImageWriter final : public ImageExporter {
 public:
  // Creates the directory and its missing parents (0777 before the umask) and opens it, once
  // for every file; Io on failure, InvalidArgument for a path holding a NUL character.
  static Result<ImageWriter> create(const std::filesystem::path& outdir);

  std::size_t seq() const { return seq_; }

  // With a resolver, references in the filter entries and to JBIG2Globals streams are followed
  // (the document's images name their globals stream by reference). `caches`, the document's
  // (borrowed until the next call), shares colour spaces and tint functions between images.
  void set_resolver(ObjectResolver resolve, ColorCaches* caches = nullptr) {
    resolve_ = std::move(resolve);
    caches_ = caches;  // object numbers name another document's objects now
  }

  // The colour space is the stream's own entry, its names looked up in `resources` (when
  // given); without an entry, `colorspace` names it.
  Result<std::string> export_image(std::string_view name, const PDFStream& stream,
                                   ImageSize srcsize, std::int32_t bits,
                                   const std::vector<std::string>& colorspace,
                                   const PDFDict* resources = nullptr,
                                   const ImagePlaces& places = {}) override;

  // Zero bytes for rows that images declare but their data does not cover are charged to a
  // budget (see limits::kMaxExportPaddingBytes); one budget per export call.
  void reset_padding_budget() { padding_budget_ = limits::kMaxExportPaddingBytes; }

  // What one call may write, for an input of `input_bytes` (see limits::kMaxImageOutputBytesFloor
  // and the bounds beside it); none until set. Past it a draw writes no file and its export
  // fails with `kOutputBoundText` (a decode error), as does every later one of the call.
  void set_output_budget(std::uint64_t input_bytes);
  static constexpr const char* kOutputBoundText = "image output bound reached; no file written";
  // Draws the output bound kept from being written since the budget was set.
  std::uint64_t refused() const { return refused_; }
  // What the call wrote so far: files and bytes.
  std::uint64_t files_written() const { return files_written_; }
  std::uint64_t bytes_written() const { return bytes_written_; }

  Result<std::string> write_and_return_filename(std::string_view name, std::string_view ext,
                                                std::span<const std::uint8_t> data);

  // The first failed file write since the last call (callers that drop export results, like
  // the layout devices, still report a write that failed).
  std::optional<PdfError> take_write_error() { return std::exchange(write_error_, std::nullopt); }

 private:
  explicit ImageWriter(OutputDir dir) : dir_(std::move(dir)) {}
  Result<std::string> export_inner(std::string_view name, const PDFStream& stream,
                                   const ImageSize& srcsize, std::int32_t bits,
                                   const std::vector<std::string>& colorspace,
                                   const PDFDict* resources, const ImagePlaces& places);
  Result<std::vector<std::uint8_t>> jbig2_file(const FilterList& filters,
                                               std::vector<std::uint8_t> data);
  Result<std::string> export_indexed(std::string_view name, const ImageColor& color,
                                     const PDFObject* decode, std::span<const std::uint8_t> data,
                                     std::int32_t width, std::int32_t height, std::int32_t bits);
  std::optional<std::vector<std::uint8_t>> decode_fax(const std::optional<PDFDict>& params,
                                                      std::span<const std::uint8_t> data,
                                                      std::int32_t width, std::int32_t height,
                                                      std::int32_t bits);
  Result<std::string> export_two_colours(std::string_view name, const ImageColor& color,
                                         bool image_mask, const PDFObject* decode,
                                         std::span<const std::uint8_t> samples, std::int32_t width,
                                         std::int32_t height);
  Result<std::string> export_device8(std::string_view name, int components, const PDFObject* decode,
                                     std::span<const std::uint8_t> data, std::int32_t width,
                                     std::int32_t height);
  Result<std::string> export_converted(std::string_view name, const ColorConverter& convert,
                                       const PDFObject* decode, std::span<const std::uint8_t> data,
                                       std::int32_t width, std::int32_t height, std::int32_t bits);
  // `own` is what a .bin holds when no bitmap is written: the image's own samples, where
  // `data` may be their colours.
  Result<std::string> save_samples(std::string_view name, std::int32_t bits, std::int32_t width,
                                   std::int32_t height, std::int32_t bytes_per_pixel,
                                   std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> own,
                                   std::array<std::uint32_t, 2> two_colours = {0x000000, 0xFFFFFF});

  // Whether a file of `bytes` may still be written, charging it when it may. Once one is
  // refused, so is every later file of the call: draws are made in page order on one thread,
  // so which draws have files is the same on every run.
  bool admit(std::uint64_t bytes);
  Result<std::string> refuse();

  OutputDir dir_;
  std::size_t seq_ = 0;
  std::uint64_t files_left_ = UINT64_MAX;
  std::uint64_t bytes_left_ = UINT64_MAX;
  bool output_spent_ = false;
  std::uint64_t refused_ = 0;
  std::uint64_t files_written_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t padding_budget_ = limits::kMaxExportPaddingBytes;
  ObjectResolver resolve_;
  ColorCaches* caches_ = nullptr;
  std::optional<PdfError> write_error_;
};

}  // namespace quarnel
