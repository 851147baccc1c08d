// Decoded image samples as an uncompressed Windows bitmap (BMP with a 40-byte information
// header): 1 bit per pixel (a colour table of two colours, black and white unless given), 8-bit
// grey (a grey-ramp palette) and 24-bit RGB. Rows are stored bottom-up and padded to 4 bytes;
// source rows the data does not reach are zero bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "error/pdf_error.hpp"
#include "image/output_file.hpp"

namespace quarnel {

struct BmpSaveArgs {
  const OutputDir& dir;
  std::string_view name;
  std::int32_t bits = 0;  // 1, 8 or 24
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes_per_pixel = 1;  // 1 for grey, 3 for RGB; unused for 1 bit
  std::span<const std::uint8_t> data;
  // 1 bit: the colours of samples 0 and 1, as 0xRRGGBB.
  std::array<std::uint32_t, 2> two_colours = {0x000000, 0xFFFFFF};
};

// Bytes per file row, padding included; 0 when it overflows.
std::uint64_t bmp_linesize(std::int32_t bits, std::int32_t width);

// Names the file like every exported image (raising `seq`), writes it and returns its name.
// DecodeError "Invalid bits per pixel: {}" for other depths (no file is made); Io for failures
// to create or write it.
Result<std::string> save_bmp(std::size_t& seq, const BmpSaveArgs& args);

}  // namespace quarnel
