/*
 * Both directions follow one route: check the lengths, return early on empty data, build a fresh
 * ECB context with make_ecb, and do the CBC XOR by hand. Decryption can cipher the whole input in
 * one call and XOR afterwards, while encryption has to XOR first and so goes block by block. Only
 * the fetched cipher objects outlive a call. Decryption keeps the padding, so a caller that wants
 * it gone passes the result to unpad_aes and must keep that buffer alive while it uses the
 * returned view.
 */
#include "codec/aes.hpp"

#include <openssl/evp.h>

#include <memory>

namespace quarnel {

namespace {

// Fetched once: implicit fetching on every call costs a provider lookup. The cipher objects
// are immutable and shared by all threads; they live until the process ends.
const EVP_CIPHER* ecb_cipher(std::size_t key_size) {
  // Function-local statics are initialised once even when threads race here. A failed fetch stays
  // null from then on, and make_ecb turns it into an error.
  static EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  static EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  // Any size other than 16 selects AES-256, which reads 32 key bytes, so callers check the key
  // length first.
  return key_size == 16 ? aes128 : aes256;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// An ECB context without padding, so that Update maps whole blocks to whole blocks.
Result<CipherCtx> make_ecb(std::span<const std::uint8_t> key, bool encrypt) {
  const EVP_CIPHER* cipher = ecb_cipher(key.size());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The null tests come first, so short-circuiting keeps the OpenSSL calls from running without a
  // cipher or context.
  if (cipher == nullptr || !ctx ||
      EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return fail(PdfError::invalid_argument("AES cipher unavailable"));
  }
  return ctx;
}

Result<void> check_iv_and_length(std::span<const std::uint8_t> iv, std::size_t size) {
  if (iv.size() != kAesBlock) return fail(PdfError::invalid_argument("AES IV must be 16 bytes"));
  if (size % kAesBlock != 0) {
    return fail(PdfError::invalid_argument("AES data must be a multiple of 16 bytes"));
  }
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> aes_cbc_decrypt(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> iv,
                                                  std::span<const std::uint8_t> data) {
  if (key.size() != 16 && key.size() != 32) {
    return fail(PdfError::invalid_argument("AES key must be 16 or 32 bytes"));
  }
  QUARNEL_TRY_VOID(check_iv_and_length(iv, data.size()));
  std::vector<std::uint8_t> out(data.size());
  if (data.empty()) return out;
  CipherCtx ctx = QUARNEL_TRY(make_ecb(key, false));
  // Every block decrypts independently, so one ECB pass over the whole input does the block
  // work; the chaining is then a XOR with the previous ciphertext block.
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                       static_cast<int>(data.size())) != 1 ||
      static_cast<std::size_t>(written) != data.size()) {
    return fail(PdfError::invalid_argument("AES cipher unavailable"));
  }
  // The first block has no ciphertext before it, so the IV takes that place.
  for (std::size_t k = 0; k < kAesBlock; ++k) out[k] ^= iv[k];
  // Reads the ciphertext from `data`, since `out` already holds deciphered bytes: out[16] is XORed
  // with data[0], out[17] with data[1].
  for (std::size_t k = kAesBlock; k < out.size(); ++k) out[k] ^= data[k - kAesBlock];
  return out;
}

Result<std::vector<std::uint8_t>> aes_cbc_encrypt(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> iv,
                                                  std::span<const std::uint8_t> data) {
  if (key.size() != 16) return fail(PdfError::invalid_argument("AES-128 key must be 16 bytes"));
  QUARNEL_TRY_VOID(check_iv_and_length(iv, data.size()));
  std::vector<std::uint8_t> out(data.size());
  if (data.empty()) return out;
  CipherCtx ctx = QUARNEL_TRY(make_ecb(key, true));
  std::uint8_t block[kAesBlock];
  const std::uint8_t* prev = iv.data();
  for (std::size_t at = 0; at < data.size(); at += kAesBlock) {
    for (std::size_t k = 0; k < kAesBlock; ++k) block[k] = data[at + k] ^ prev[k];
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data() + at, &written, block, kAesBlock) != 1 ||
        written != static_cast<int>(kAesBlock)) {
      return fail(PdfError::invalid_argument("AES cipher unavailable"));
    }
    // Points into `out`, which keeps its size during the loop, so the pointer stays valid.
    prev = out.data() + at;
  }
  return out;
}

std::span<const std::uint8_t> unpad_aes(std::span<const std::uint8_t> data) {
  if (data.empty()) return data;
  const std::size_t n = data.back();
  // The last byte gives the padding length. A block ending in 04 04 04 04 loses 4 bytes and keeps
  // 12; a block of sixteen 0x10 bytes becomes empty.
  if (n == 0 || n > kAesBlock || n > data.size()) return data;
  for (std::size_t k = data.size() - n; k < data.size(); ++k) {
    if (data[k] != n) return data;
  }
  return data.first(data.size() - n);
}

}  // namespace quarnel
