#include "codec/lzw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace quarnel {

namespace {

constexpr std::uint32_t kClearCode = 256;
constexpr std::uint32_t kEndCode = 257;
constexpr std::uint32_t kFirstFreeCode = 258;
constexpr std::uint32_t kTableSize = 4096;  // 12-bit codes
constexpr std::uint32_t kMaxWidth = 12;

// Most-significant-bit-first reader of fixed-width codes.
class CodeReader {
 public:
  explicit CodeReader(std::span<const std::uint8_t> data) : data_(data) {}

  // The next code of `width` bits, or false when the input holds fewer bits.
  bool read(std::uint32_t width, std::uint32_t& code) {
    while (bits_ < width) {
      if (pos_ >= data_.size()) return false;
      buffer_ = (buffer_ << 8) | data_[pos_++];
      bits_ += 8;
    }
    bits_ -= width;
    code = static_cast<std::uint32_t>(buffer_ >> bits_) & ((1u << width) - 1);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint64_t buffer_ = 0;
  std::uint32_t bits_ = 0;
};

// The string table as prefix links, so that adding an entry never allocates: entry k is
// entry prefix[k] followed by suffix[k].
struct StringTable {
  std::array<std::uint16_t, kTableSize> prefix;
  std::array<std::uint8_t, kTableSize> suffix;
  std::array<std::uint8_t, kTableSize> first;
  std::array<std::uint16_t, kTableSize> length;

  StringTable() {
    for (std::uint32_t c = 0; c < 256; ++c) {
      prefix[c] = 0;
      suffix[c] = first[c] = static_cast<std::uint8_t>(c);
      length[c] = 1;
    }
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> lzwdecode_with_earlychange(std::span<const std::uint8_t> data,
                                                             std::int32_t early_change,
                                                             std::size_t max_output) {
  const std::uint32_t early = early_change != 0 ? 1 : 0;
  auto table = std::make_unique<StringTable>();
  std::vector<std::uint8_t> out;
  out.reserve(std::min(max_output, data.size() * 2));

  CodeReader reader(data);
  std::uint32_t next_code = kFirstFreeCode;
  std::uint32_t width = 9;
  bool have_prev = false;
  std::uint32_t prev = 0;
  std::uint32_t code = 0;

  while (out.size() < max_output && reader.read(width, code)) {
    if (code == kClearCode) {
      next_code = kFirstFreeCode;
      width = 9;
      have_prev = false;
      continue;
    }
    if (code == kEndCode) break;
    if (!have_prev) {
      if (code > 255) break;  // nothing in the table to refer to yet
    } else if (code > next_code || (code == next_code && next_code >= kTableSize)) {
      break;  // invalid code: keep what was decoded
    } else if (next_code < kTableSize) {
      // The new entry is the previous string plus the first byte of the current one; for the
      // code being defined right now (code == next_code) that byte is the previous string's.
      const std::uint8_t head = code < next_code ? table->first[code] : table->first[prev];
      table->prefix[next_code] = static_cast<std::uint16_t>(prev);
      table->suffix[next_code] = head;
      table->first[next_code] = table->first[prev];
      table->length[next_code] = static_cast<std::uint16_t>(table->length[prev] + 1);
      ++next_code;
    }

    // Write the string backwards through its prefix links, keeping only what fits.
    const std::size_t len = table->length[code];
    const std::size_t start = out.size();
    const std::size_t keep = std::min(len, max_output - start);
    out.resize(start + keep);
    std::uint32_t k = code;
    for (std::size_t pos = len; pos-- > 0;) {
      if (pos < keep) out[start + pos] = table->suffix[k];
      k = table->prefix[k];
    }

    prev = code;
    have_prev = true;
    width = std::min<std::uint32_t>(kMaxWidth, std::bit_width(next_code + early));
  }
  return out;
}

}  // namespace quarnel
