/*
 * Encodes passwords and wipes their copies with OPENSSL_cleanse, which, unlike a plain memset, is
 * not optimised away when the memory is never read again.
 */
#include "document/password_encoding.hpp"

#include <openssl/crypto.h>

#include "utils/text.hpp"

namespace quarnel {

std::optional<std::vector<std::uint8_t>> pdfdoc_encode_password(std::string_view utf8) {
  auto encoded = pdfdoc_encode(utf8);
  if (!encoded) return std::nullopt;
  std::vector<std::uint8_t> out(encoded->begin(), encoded->end());
  wipe_string(*encoded);
  return out;
}

void wipe_string(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Wiped before the move, which gives up the old buffer and with it the chance to clear it.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace quarnel
