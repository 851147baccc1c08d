#include "document/password_encoding.hpp"

#include <openssl/crypto.h>
#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdint>

namespace quarnel {

namespace {

// Characters of the bytes where PDFDocEncoding differs from Latin-1: 0x18..0x1F (accents),
// 0x80..0x9E and 0xA0 (Euro). 0x7F, 0x9F and 0xAD are undefined and have no character.
constexpr std::array<char32_t, 8> kAccents = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                              0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 31> kHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

std::optional<std::uint8_t> pdfdoc_byte(char32_t c) {
  if (c < 0x18 || (c >= 0x20 && c <= 0x7E)) return static_cast<std::uint8_t>(c);
  if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return static_cast<std::uint8_t>(c);
  if (c == 0x20AC) return 0xA0;
  for (std::size_t k = 0; k < kAccents.size(); ++k) {
    if (kAccents[k] == c) return static_cast<std::uint8_t>(0x18 + k);
  }
  for (std::size_t k = 0; k < kHigh.size(); ++k) {
    if (kHigh[k] == c) return static_cast<std::uint8_t>(0x80 + k);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pdfdoc_encode_password(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return std::nullopt;
    auto byte = pdfdoc_byte(static_cast<char32_t>(c));
    if (!byte) {
      OPENSSL_cleanse(out.data(), out.size());
      return std::nullopt;
    }
    out.push_back(*byte);
  }
  return out;
}

void wipe_string(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace quarnel
