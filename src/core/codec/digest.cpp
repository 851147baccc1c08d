/*
 * Hashes several byte ranges as one message through OpenSSL's EVP interface. Both public functions
 * allocate the result first and pass it to one shared routine, which picks the algorithm, feeds it
 * the parts in order and leaves either the digest or zeros. Algorithm and buffer size are looked
 * up separately from the same kind, so a new kind needs an entry in both switches.
 */
#include "codec/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quarnel {

namespace {

// Fetched once and shared read-only by all threads; they live until the process ends.
const EVP_MD* fetched(DigestKind kind) {
  // The first call fetches all four, whichever kind it asks for. A failed fetch leaves a null
  // pointer for the life of the process, which run_digest turns into a zero result.
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (kind) {
    case DigestKind::Md5:
      return md5;
    case DigestKind::Sha256:
      return sha256;
    case DigestKind::Sha384:
      return sha384;
    case DigestKind::Sha512:
      return sha512;
  }
  return nullptr;
}

std::size_t digest_size(DigestKind kind) {
  switch (kind) {
    case DigestKind::Md5:
      return 16;
    case DigestKind::Sha256:
      return 32;
    case DigestKind::Sha384:
      return 48;
    case DigestKind::Sha512:
      return 64;
  }
  return 0;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Writes digest_size(kind) bytes to `out`; zeros on failure (see the header).
void run_digest(DigestKind kind, std::initializer_list<ByteSpan> parts, std::uint8_t* out) {
  const std::size_t size = digest_size(kind);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = fetched(kind);
  bool ok = ctx && md && EVP_DigestInit_ex2(ctx.get(), md, nullptr) == 1;
  for (ByteSpan part : parts) {
    if (!ok) break;
    // An empty span may carry a null pointer and adds nothing to the message, so it is skipped.
    ok = part.empty() || EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  unsigned int written = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out, &written) == 1 && written == size;
  // This also overwrites anything a failed final step had already written.
  if (!ok) std::fill(out, out + size, std::uint8_t{0});
}

}  // namespace

std::vector<std::uint8_t> digest(DigestKind kind, std::initializer_list<ByteSpan> parts) {
  std::vector<std::uint8_t> out(digest_size(kind));
  run_digest(kind, parts, out.data());
  return out;
}

std::array<std::uint8_t, 16> md5(std::initializer_list<ByteSpan> parts) {
  std::array<std::uint8_t, 16> out{};
  run_digest(DigestKind::Md5, parts, out.data());
  return out;
}

}  // namespace quarnel
