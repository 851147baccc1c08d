// The standard security handler of revisions 5 and 6 (ISO 32000-2, 7.6.4.3.3 and 7.6.4.4): the
// file key is stored encrypted under a SHA-2 hash of the password, once for the owner (/OE)
// and once for the user (/UE); /O and /U hold the hashes that validate each password.
#include <fmt/format.h>

#include <algorithm>

#include "codec/aes.hpp"
#include "codec/digest.hpp"
#include "document/password_encoding.hpp"
#include "document/saslprep.hpp"
#include "document/standard_security.hpp"

namespace quarnel {

namespace {

// Passwords beyond this many bytes are cut (ISO 32000-2, 7.6.4.3.3).
constexpr std::size_t kMaxPasswordBytes = 127;

Result<void> check_length(const Bytes& value, const char* name, std::size_t want) {
  if (value.size() >= want) return {};
  return fail(PdfError::encryption_error(
      fmt::format("{} value too short: {} bytes, expected {}", name, value.size(), want)));
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

// The file key sealed in /OE or /UE. Only the first 32 bytes are the key (ISO 32000-2 gives
// these entries 32 bytes); a longer entry would otherwise yield a key AES-256 cannot take.
std::optional<Bytes> unseal(std::span<const std::uint8_t> hash_key, const Bytes& sealed) {
  static constexpr std::uint8_t kZeroIv[16] = {};
  auto key = aes_cbc_decrypt(hash_key, kZeroIv, std::span(sealed).first(32));
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace

int bytes_mod_3(std::span<const std::uint8_t> input) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(input.size(), 16); ++i) sum += input[i];
  return static_cast<int>(sum % 3);
}

std::array<std::uint8_t, 32> r5_password(std::span<const std::uint8_t> password,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::span<const std::uint8_t>> vector) {
  const Bytes h = digest(DigestKind::Sha256,
                         {password, salt, vector.value_or(std::span<const std::uint8_t>())});
  std::array<std::uint8_t, 32> out{};
  std::copy_n(h.begin(), 32, out.begin());
  return out;
}

std::array<std::uint8_t, 32> r6_password(std::span<const std::uint8_t> password,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::span<const std::uint8_t>> vector) {
  const auto vec = vector.value_or(std::span<const std::uint8_t>());
  SecretBytes k(digest(DigestKind::Sha256,
                       {password, salt.first(std::min<std::size_t>(salt.size(), 8)), vec}));
  SecretBytes k1;
  for (unsigned round = 1;; ++round) {
    // K1: 64 copies of password, K and vector; always a whole number of AES blocks.
    const std::size_t unit = password.size() + k.bytes().size() + vec.size();
    k1.bytes().resize(unit * 64);
    auto* at = k1.bytes().data();
    for (int rep = 0; rep < 64; ++rep) {
      at = std::copy(password.begin(), password.end(), at);
      at = std::copy(k.bytes().begin(), k.bytes().end(), at);
      at = std::copy(vec.begin(), vec.end(), at);
    }
    const auto key = std::span<const std::uint8_t>(k.bytes()).first(16);
    const auto iv = std::span<const std::uint8_t>(k.bytes()).subspan(16, 16);
    auto e = aes_cbc_encrypt(key, iv, k1.bytes());
    if (!e) return {};  // cannot happen: K has at least 32 bytes and K1 is block-aligned
    SecretBytes encrypted(std::move(*e));
    const Bytes& eb = encrypted.bytes();
    switch (bytes_mod_3(eb)) {
      case 0:
        k = SecretBytes(digest(DigestKind::Sha256, {eb}));
        break;
      case 1:
        k = SecretBytes(digest(DigestKind::Sha384, {eb}));
        break;
      default:
        k = SecretBytes(digest(DigestKind::Sha512, {eb}));
        break;
    }
    if (round >= 64 && eb.back() <= round - 32) break;
  }
  std::array<std::uint8_t, 32> out{};
  std::copy_n(k.bytes().begin(), 32, out.begin());
  return out;
}

Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> PDFStandardSecurityHandlerV5::create(
    const PDFDict& encrypt, std::span<const std::string> /*doc_id*/, std::string_view password) {
  std::unique_ptr<PDFStandardSecurityHandlerV5> h(new PDFStandardSecurityHandlerV5());
  h->r_ = QUARNEL_TRY(get_int(encrypt, "R"));
  if (h->r_ != 5 && h->r_ != 6) {
    return fail(
        PdfError::encryption_error(fmt::format("V5 handler requires R=5 or R=6, got R={}", h->r_)));
  }
  const Bytes o = QUARNEL_TRY(get_bytes(encrypt, "O"));
  h->u_ = QUARNEL_TRY(get_bytes(encrypt, "U"));
  h->oe_ = QUARNEL_TRY(get_bytes(encrypt, "OE"));
  h->ue_ = QUARNEL_TRY(get_bytes(encrypt, "UE"));
  QUARNEL_TRY_VOID(check_length(o, "O", 48));
  QUARNEL_TRY_VOID(check_length(h->u_, "U", 48));
  QUARNEL_TRY_VOID(check_length(h->oe_, "OE", 32));
  QUARNEL_TRY_VOID(check_length(h->ue_, "UE", 32));
  h->o_hash_ = slice(o, 0, 32);
  h->o_validation_salt_ = slice(o, 32, 40);
  h->o_key_salt_ = slice(o, 40, 48);
  h->u_hash_ = slice(h->u_, 0, 32);
  h->u_validation_salt_ = slice(h->u_, 32, 40);
  h->u_key_salt_ = slice(h->u_, 40, 48);
  const std::string strf_name = get_name_default(encrypt, "StrF", "Identity");
  const std::string stmf_name = get_name_default(encrypt, "StmF", "Identity");
  // Revision 5 and 6 encrypt with AES-256 only: an unusable /CF leaves no other choice.
  const std::optional<PDFDict> cf = get_dict(encrypt, "CF");
  const PDFDict* filters = cf ? &*cf : nullptr;
  h->strf_ = QUARNEL_TRY(resolve_crypt_method(filters, strf_name, CryptMethod::AESV3));
  h->stmf_ = QUARNEL_TRY(resolve_crypt_method(filters, stmf_name, CryptMethod::AESV3));
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);
  auto key = h->authenticate(password);
  if (!key) return fail(PdfError::encryption_error("Incorrect password"));
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV5::normalize_password(std::string_view password) const {
  std::string prepared;
  if (r_ == 6 && !password.empty()) {
    // A password SASLprep refuses is still tried as typed: some writers never prepare it.
    auto p = saslprep(password, true);
    prepared = p ? std::move(*p) : std::string(password);
  } else {
    prepared = std::string(password);
  }
  const std::size_t n = std::min(prepared.size(), kMaxPasswordBytes);
  Bytes out(prepared.begin(), prepared.begin() + static_cast<std::ptrdiff_t>(n));
  wipe_string(prepared);
  return out;
}

std::array<std::uint8_t, 32> PDFStandardSecurityHandlerV5::password_hash(
    std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
    std::optional<std::span<const std::uint8_t>> vector) const {
  return r_ == 5 ? r5_password(password, salt, vector) : r6_password(password, salt, vector);
}

std::optional<Bytes> PDFStandardSecurityHandlerV5::authenticate(std::string_view password) const {
  const SecretBytes pw(normalize_password(password));
  // The owner hashes take the 48-byte /U value. Acrobat stores /U padded with zero bytes to 127
  // bytes; hashing the padding too would refuse the right owner password of its files.
  const std::span<const std::uint8_t> u = std::span<const std::uint8_t>(u_).first(48);
  if (std::ranges::equal(password_hash(pw.bytes(), o_validation_salt_, u), o_hash_)) {
    return unseal(password_hash(pw.bytes(), o_key_salt_, u), oe_);
  }
  if (std::ranges::equal(password_hash(pw.bytes(), u_validation_salt_, std::nullopt), u_hash_)) {
    return unseal(password_hash(pw.bytes(), u_key_salt_, std::nullopt), ue_);
  }
  return std::nullopt;
}

Bytes PDFStandardSecurityHandlerV5::decrypt_with_method(CryptMethod method,
                                                        std::span<const std::uint8_t> data) const {
  if (method == CryptMethod::AESV3) return decrypt_aes_with_iv(key_, data);
  return Bytes(data.begin(), data.end());
}

Bytes PDFStandardSecurityHandlerV5::decrypt(std::uint32_t, std::uint16_t,
                                            std::span<const std::uint8_t> data,
                                            const PDFDict* attrs) const {
  if (!encrypt_metadata_ && is_metadata_stream(attrs)) return Bytes(data.begin(), data.end());
  return decrypt_with_method(attrs != nullptr ? stmf_ : strf_, data);
}

}  // namespace quarnel
