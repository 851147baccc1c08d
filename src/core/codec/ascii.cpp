/*
 * Decodes ASCII85 and hexadecimal text into bytes, stopping at a caller-given output limit. Each
 * decoder loops over the input with two paths: a block of sixteen bytes that are all digits is
 * taken at once, and anything else goes byte by byte, where terminators, shorthand and stray bytes
 * are handled. A partly filled group or pair carries over between the paths, so they can alternate
 * freely. What is left over at the end is flushed last.
 */
#include "codec/ascii.hpp"

#include <algorithm>
#include <cstring>

namespace quarnel {

namespace {

constexpr std::size_t kBlock = 16;

bool is_group_char(std::uint8_t c) {
  return c >= '!' && c <= 'u';
}

// True when all sixteen bytes are ASCII85 group characters ("z" and "~" are outside the range).
bool block_is_group_chars(const std::uint8_t* p) {
  // No early exit, so all sixteen bytes are read each time; the caller must have checked that they
  // exist.
  bool ok = true;
  for (std::size_t k = 0; k < kBlock; ++k) ok &= is_group_char(p[k]);
  return ok;
}

// Value of a hexadecimal digit, or -1.
int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61).
  const std::uint8_t lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool block_is_hex_digits(const std::uint8_t* p) {
  bool ok = true;
  for (std::size_t k = 0; k < kBlock; ++k) {
    const std::uint8_t c = p[k];
    const std::uint8_t lower = c | 0x20;
    // The cast makes a byte below the range wrap to a large value, so one comparison tests both
    // ends: '/' - '0' becomes 255 and fails.
    ok &= (static_cast<std::uint8_t>(c - '0') < 10) | (static_cast<std::uint8_t>(lower - 'a') < 6);
  }
  return ok;
}

// Collects ASCII85 digits into groups of five and writes each group's four bytes.
class Ascii85Groups {
 public:
  Ascii85Groups(std::vector<std::uint8_t>& out, std::size_t max_output)
      : out_(out), max_(max_output) {}

  bool full() const { return out_.size() >= max_; }

  void push(std::uint32_t digit) {
    // Unsigned arithmetic wraps: a group above 2^32 - 1 is taken modulo 2^32.
    value_ = value_ * 85 + digit;
    if (++count_ == 5) {
      emit(4);
      value_ = 0;
      count_ = 0;
    }
  }

  // A final group of n characters is padded with "u" and gives its first n - 1 bytes.
  void finish() {
    // A single leftover character holds less than one byte, so it yields nothing.
    if (count_ < 2) return;
    const std::size_t n = count_;
    // Padding with the highest digit makes up for what the encoder cut off. The digits 24, 63
    // padded with 84s give a top byte of 77; padded with zeros they would give 76.
    for (std::size_t k = n; k < 5; ++k) value_ = value_ * 85 + 84;
    emit(n - 1);
  }

 private:
  void emit(std::size_t n) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value_ >> 24), static_cast<std::uint8_t>(value_ >> 16),
        static_cast<std::uint8_t>(value_ >> 8), static_cast<std::uint8_t>(value_)};
    // The inner min keeps the subtraction from wrapping if `out` is already past the limit. With a
    // limit of 10 and 8 bytes written, room is 2 and a full group is cut to 2 bytes.
    const std::size_t room = max_ - std::min(max_, out_.size());
    if (n == 4 && room >= 4) {
      out_.insert(out_.end(), bytes, bytes + 4);
    } else {
      out_.insert(out_.end(), bytes, bytes + std::min(n, room));
    }
  }

  std::vector<std::uint8_t>& out_;
  std::size_t max_;
  std::uint32_t value_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

Result<std::vector<std::uint8_t>> ascii85decode(std::span<const std::uint8_t> data,
                                                std::size_t max_output) {
  std::size_t begin = 0;
  if (data.size() >= 2 && data[0] == '<' && data[1] == '~') begin = 2;
  std::size_t end = data.size();
  if (begin < end) {
    const void* tilde = std::memchr(data.data() + begin, '~', end - begin);
    if (tilde)
      end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(tilde) - data.data());
  }

  std::vector<std::uint8_t> out;
  out.reserve(std::min(max_output, (end - begin) / 5 * 4 + 4));
  Ascii85Groups groups(out, max_output);
  std::size_t i = begin;
  while (i < end && !groups.full()) {
    if (end - i >= kBlock && block_is_group_chars(data.data() + i)) {
      // Sixteen digits make three groups and one digit over, which stays in `groups` for the next
      // round. The limit may be reached inside the block; emit then adds nothing more.
      for (std::size_t k = 0; k < kBlock; ++k) groups.push(data[i + k] - '!');
      i += kBlock;
      continue;
    }
    const std::uint8_t c = data[i++];
    if (c == 'z') {
      // The zeros go through the current group: after two pending digits, three of them complete
      // that group and two begin the next.
      for (int k = 0; k < 5; ++k) groups.push(0);
    } else if (is_group_char(c)) {
      groups.push(c - '!');
    }
    // Every other byte, whitespace included, is ignored.
  }
  groups.finish();
  return out;
}

Result<std::vector<std::uint8_t>> asciihexdecode(std::span<const std::uint8_t> data,
                                                 std::size_t max_output) {
  std::vector<std::uint8_t> out;
  out.reserve(std::min(max_output, data.size() / 2 + 1));
  // The pending high nibble, or -1 when the next digit starts a new pair.
  int high = -1;
  auto take = [&](int digit) {
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>((high << 4) | digit));
      high = -1;
    }
  };
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n && out.size() < max_output) {
    if (n - i >= kBlock && block_is_hex_digits(data.data() + i)) {
      // With a nibble pending, the pairs would straddle this block's boundaries, so the digits go
      // through `take` instead.
      if (high < 0 && max_output - out.size() >= kBlock / 2) {
        // Eight whole pairs.
        std::uint8_t pairs[kBlock / 2];
        for (std::size_t k = 0; k < kBlock / 2; ++k) {
          pairs[k] = static_cast<std::uint8_t>((hex_value(data[i + 2 * k]) << 4) |
                                               hex_value(data[i + 2 * k + 1]));
        }
        out.insert(out.end(), pairs, pairs + kBlock / 2);
      } else {
        // Stop at the limit inside the block.
        for (std::size_t k = 0; k < kBlock && out.size() < max_output; ++k) {
          take(hex_value(data[i + k]));
        }
      }
      i += kBlock;
      continue;
    }
    const std::uint8_t c = data[i++];
    if (c == '>') break;
    const int v = hex_value(c);
    if (v >= 0) take(v);
  }
  // A final "7" gives 0x70, unless the limit has been reached.
  if (high >= 0 && out.size() < max_output) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

}  // namespace quarnel
