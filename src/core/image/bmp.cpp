/*
 * Writes decoded samples as a bitmap file: header and colour table in one write, then one padded
 * row at a time. The sizes are worked out first, in 64 bits, because the header states them before
 * any row is written.
 */
#include "image/bmp.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "image/image_writer.hpp"
#include "image/output_file.hpp"

namespace quarnel {

namespace {

// Lowest byte first: 0x1234 in 2 bytes is 34 12. Bits beyond `bytes` are cut off.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint64_t bmp_linesize(std::int32_t bits, std::int32_t width) {
  if (bits <= 0 || width < 0) return 0;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(width) + 7) / 8;
  // 10 pixels of 24 bits take 30 bytes, padded to 32.
  return (bytes + 3) / 4 * 4;
}

Result<std::string> save_bmp(std::size_t& seq, const BmpSaveArgs& a) {
  auto filename = next_image_name(seq, a.name, ".bmp");
  // Tested before the file is created, so a bad depth leaves nothing on disk.
  if (a.bits != 1 && a.bits != 8 && a.bits != 24)
    return fail(PdfError::decode_error(fmt::format("Invalid bits per pixel: {}", a.bits)));
  OutputFile file = QUARNEL_TRY(OutputFile::create(a.dir, filename));
  const std::uint64_t width = static_cast<std::uint64_t>(std::max(a.width, 0));
  const std::uint64_t height = static_cast<std::uint64_t>(std::max(a.height, 0));
  const std::uint64_t linesize = bmp_linesize(a.bits, a.width);
  const std::uint64_t ncolors = a.bits == 1 ? 2 : a.bits == 8 ? 256 : 0;
  const std::uint64_t image_size = linesize * height;
  const std::uint64_t bpp = static_cast<std::uint64_t>(std::max(a.bytes_per_pixel, 0));
  // Source rows are packed without padding, unlike the file's rows.
  const std::uint64_t rowbytes = a.bits == 1 ? (width + 7) / 8 : width * bpp;

  std::vector<std::uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  // 54 is the 14-byte file header plus the 40-byte information header.
  put_le(head, image_size + 4 * ncolors + 54, 4);
  put_le(head, 0, 4);
  put_le(head, 54 + 4 * ncolors, 4);
  put_le(head, 40, 4);
  put_le(head, static_cast<std::uint32_t>(a.width), 4);
  put_le(head, static_cast<std::uint32_t>(a.height), 4);
  put_le(head, 1, 2);
  put_le(head, static_cast<std::uint32_t>(a.bits), 2);
  put_le(head, 0, 4);
  put_le(head, image_size, 4);
  put_le(head, 0, 4);
  put_le(head, 0, 4);
  put_le(head, ncolors, 4);
  put_le(head, 0, 4);
  if (a.bits == 1) {
    // Table entries are blue, green, red and a zero byte: 0xRRGGBB written little-endian.
    put_le(head, a.two_colours[0] & 0xFFFFFFu, 4);
    put_le(head, a.two_colours[1] & 0xFFFFFFu, 4);
  } else if (a.bits == 8) {
    for (std::uint32_t i = 0; i < 256; ++i) put_le(head, i | (i << 8) | (i << 16), 4);
  }
  QUARNEL_TRY_VOID(file.write(head));

  // The top row is the last in the file: write from the bottom row up, in file order.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(linesize));
  // Keeps a source row longer than the file row from running past `line`.
  const std::size_t copy = static_cast<std::size_t>(std::min(rowbytes, linesize));
  for (std::uint64_t k = 0; k < height; ++k) {
    const std::uint64_t y = height - 1 - k;
    // The buffer is reused, so padding and missing samples would otherwise show the previous row.
    std::fill(line.begin(), line.end(), 0);
    const std::uint64_t start = y * rowbytes;
    // Also keeps the unsigned subtraction below from wrapping.
    if (start < a.data.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(copy, a.data.size() - start));
      std::copy_n(a.data.begin() + static_cast<std::ptrdiff_t>(start), n, line.begin());
    }
    if (a.bits == 24) {
      // The file stores blue first.
      for (std::size_t x = 0; x + 2 < copy; x += 3) std::swap(line[x], line[x + 2]);
    }
    QUARNEL_TRY_VOID(file.write(line));
  }
  QUARNEL_TRY_VOID(file.close());
  return filename;
}

}  // namespace quarnel
