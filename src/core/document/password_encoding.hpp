// Passwords of revisions 2 to 4 are PDFDocEncoding bytes (ISO 32000-1, 7.6.3.3), while callers
// give text. These helpers turn the caller's UTF-8 text into those bytes for a second try, and
// wipe password copies once a handler no longer needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// The PDFDocEncoding form of UTF-8 text, or nothing when the text is not UTF-8 or a character
// has no PDFDocEncoding byte.
std::optional<std::vector<std::uint8_t>> pdfdoc_encode_password(std::string_view utf8);

// Zeroes the bytes of a text that held password material.
void wipe_string(std::string& text);

// A byte buffer holding password material; zeroed when it goes away so that the password does
// not outlive the opening in freed memory.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace quarnel
