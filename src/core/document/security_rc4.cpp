// The standard security handler of revisions 2 to 4 (ISO 32000-1, 7.6.3): the file key is an
// MD5 digest of the padded password and the document's identity, and the password checks
// re-encrypt known values with RC4.
#include <fmt/format.h>

#include <algorithm>

#include "codec/arcfour.hpp"
#include "codec/digest.hpp"
#include "document/password_encoding.hpp"
#include "document/standard_security.hpp"

namespace quarnel {

namespace {

// ISO 32000-1, 7.6.3.3, Algorithm 2 step a.
constexpr std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// The first 32 bytes of the password, completed from the padding string.
SecretBytes pad_password(std::span<const std::uint8_t> password) {
  SecretBytes padded(Bytes(32));
  // Bytes past the 32nd are ignored, so two passwords that agree in their first 32 bytes are the
  // same password here.
  const std::size_t n = std::min<std::size_t>(password.size(), 32);
  std::copy_n(password.begin(), n, padded.bytes().begin());
  // Always fills up to 32: a 5-byte password is followed by the first 27 padding bytes, an empty
  // one becomes the whole padding string, and a full one gets none.
  std::copy_n(kPasswordPadding.begin(), 32 - n, padded.bytes().begin() + n);
  return padded;
}

// RC4 of `data` in place under `key` with every key byte XORed with `x`.
void rc4_xor_pass(std::span<const std::uint8_t> key, std::uint8_t x, std::span<std::uint8_t> data) {
  // The XOR goes into a copy because callers run many passes from one unchanged key. With `x` 0
  // the pass is plain RC4 under the key itself.
  std::array<std::uint8_t, 16> k{};
  const std::size_t n = std::min(key.size(), k.size());
  for (std::size_t i = 0; i < n; ++i) k[i] = key[i] ^ x;
  // Keys reach here with 1 to 16 bytes (checked by the constructors).
  if (auto rc4 = Arcfour::create(std::span(k).first(n))) rc4->process_in_place(data);
}

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// User password, then owner password; for a caller's text that fails as UTF-8 bytes, the same
// again with its PDFDocEncoding bytes, which conforming writers of these revisions use.
std::optional<Bytes> authenticate_any(const Rc4KeyParams& params, std::string_view password) {
  const auto utf8 = text_bytes(password);
  if (auto key = authenticate_user_password(params, utf8)) return key;
  if (auto key = authenticate_owner_password(params, utf8)) return key;
  auto encoded = pdfdoc_encode_password(password);
  if (!encoded) return std::nullopt;
  SecretBytes pdfdoc(std::move(*encoded));
  if (std::ranges::equal(pdfdoc.bytes(), utf8)) return std::nullopt;  // ASCII: nothing new
  if (auto key = authenticate_user_password(params, pdfdoc.bytes())) return key;
  return authenticate_owner_password(params, pdfdoc.bytes());
}

// Only the first /ID string enters the digests. A file without /ID contributes no bytes and is not
// rejected for it.
Bytes doc_id_first(std::span<const std::string> doc_id) {
  if (doc_id.empty()) return {};
  return Bytes(doc_id.front().begin(), doc_id.front().end());
}

}  // namespace

// Digests the password with values from the Encrypt dictionary and /ID. It cannot tell a wrong
// password: any input yields a key, which verify_encryption_key must then test.
Bytes compute_encryption_key(const Rc4KeyParams& params, std::span<const std::uint8_t> password) {
  const SecretBytes padded = pad_password(password);
  // Low byte first on every host: 0xFFFFFFD4 becomes D4 FF FF FF.
  const std::uint8_t p[4] = {
      static_cast<std::uint8_t>(params.p), static_cast<std::uint8_t>(params.p >> 8),
      static_cast<std::uint8_t>(params.p >> 16), static_cast<std::uint8_t>(params.p >> 24)};
  static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The order of the parts is part of the algorithm; swapping two gives another key. Without the
  // marker the last span is empty and adds nothing to the digest.
  auto hash = md5(
      {padded.bytes(), params.o, p, params.docid,
       params.append_metadata_marker ? std::span(kNoMetadata) : std::span<const std::uint8_t>()});
  const std::size_t n = std::min(params.key_len, hash.size());
  if (params.r >= 3) {
    // Each round hashes only the first n bytes of the previous digest, so the key length
    // influences the result as well as the final cut.
    for (int k = 0; k < 50; ++k) hash = md5({std::span(hash).first(n)});
  }
  return Bytes(hash.begin(), hash.begin() + n);
}

// Builds the /U entry that a file with this key should carry: 32 bytes for revision 2, 16 for the
// later ones.
Bytes compute_u_value(const Rc4KeyParams& params, std::span<const std::uint8_t> key) {
  if (params.r == 2) {
    Bytes out(kPasswordPadding.begin(), kPasswordPadding.end());
    rc4_xor_pass(key, 0, out);
    return out;
  }
  const auto hash = md5({kPasswordPadding, params.docid});
  Bytes out(hash.begin(), hash.end());
  // Twenty passes, with the key XORed by 0 to 19 in turn. Pass 0 uses the key as it is.
  for (std::uint8_t i = 0; i < 20; ++i) rc4_xor_pass(key, i, out);
  return out;
}

bool verify_encryption_key(const Rc4KeyParams& params, std::span<const std::uint8_t> key) {
  const Bytes u = compute_u_value(params, key);
  // Vector equality also compares lengths, so a revision 2 /U that is not exactly 32 bytes never
  // matches.
  if (params.r == 2) return u == params.u;
  // Only the first 16 bytes of /U carry the check; what follows them is filler that writers choose
  // freely. The size test must come first, as it keeps the comparison inside a short /U.
  return params.u.size() >= 16 && std::equal(u.begin(), u.begin() + 16, params.u.begin());
}

std::optional<Bytes> authenticate_user_password(const Rc4KeyParams& params,
                                                std::span<const std::uint8_t> password) {
  Bytes key = compute_encryption_key(params, password);
  if (verify_encryption_key(params, key)) return key;
  return std::nullopt;
}

// The owner password does not give the file key directly. Its digest decrypts /O into the padded
// user password, which then takes the normal user path, so a wrong owner password shows up there
// as a failed check.
std::optional<Bytes> authenticate_owner_password(const Rc4KeyParams& params,
                                                 std::span<const std::uint8_t> password) {
  auto hash = md5({pad_password(password).bytes()});
  if (params.r >= 3) {
    // The whole 16-byte digest is hashed again here, unlike in compute_encryption_key, which feeds
    // back only n bytes.
    for (int k = 0; k < 50; ++k) hash = md5({hash});
  }
  const auto rc4_key = std::span(hash).first(std::min(params.key_len, hash.size()));
  // A copy, because the passes below work in place and `params.o` is still needed unchanged for
  // the key digest.
  SecretBytes candidate(params.o);
  if (params.r == 2) {
    rc4_xor_pass(rc4_key, 0, candidate.bytes());
  } else {
    // Undoes the writer's passes 0 to 19, last one first. The counter is signed so that the loop
    // can end after 0.
    for (int i = 19; i >= 0; --i)
      rc4_xor_pass(rc4_key, static_cast<std::uint8_t>(i), candidate.bytes());
  }
  // The recovered password is already padded to 32 bytes when /O has that length, so pad_password
  // copies it without adding anything.
  return authenticate_user_password(params, candidate.bytes());
}

// --- V2 handler

Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> PDFStandardSecurityHandlerV2::create(
    const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password) {
  std::unique_ptr<PDFStandardSecurityHandlerV2> h(new PDFStandardSecurityHandlerV2());
  Rc4KeyParams& params = h->params_;
  params.r = QUARNEL_TRY(get_int(encrypt, "R"));
  (void)get_int_default(encrypt, "V", 0);
  h->length_ = get_int_default(encrypt, "Length", 40);
  params.o = QUARNEL_TRY(get_bytes(encrypt, "O"));
  params.u = QUARNEL_TRY(get_bytes(encrypt, "U"));
  params.p = QUARNEL_TRY(get_uint32(encrypt, "P"));
  if (params.r != 2 && params.r != 3) {
    return fail(PdfError::encryption_error(fmt::format("Unsupported revision: R={}", params.r)));
  }
  params.docid = doc_id_first(doc_id);
  // Longer values are cut to 128 bits, the 16 bytes an MD5 digest can supply.
  h->length_ = std::min<std::int64_t>(h->length_, 128);
  if (params.r == 2) {
    // Revision 2 always uses a 40-bit key; /Length then affects only what length() reports.
    params.key_len = 5;
  } else {
    // A /Length below 8 bits (or negative) leaves no key bytes to derive; RC4 needs at least one.
    if (h->length_ < 8) {
      return fail(
          PdfError::encryption_error(fmt::format("Invalid key length: {} bits", h->length_)));
    }
    // Whole bytes only: 128 bits give 16, and 45 bits give 5.
    params.key_len = static_cast<std::size_t>(h->length_ / 8);
  }
  // Every field of `params` has to be set by now, since the key digest and the /U check read them
  // all.
  auto key = authenticate_any(params, password);
  if (!key) return fail(PdfError::encryption_error("Incorrect password"));
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV2::decrypt(std::uint32_t objid, std::uint16_t genno,
                                            std::span<const std::uint8_t> data,
                                            const PDFDict*) const {
  // The stream dictionary is ignored, so metadata streams are decrypted like all other data.
  return decrypt_rc4(key_, objid, genno, data);
}

// --- V4 handler

Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> PDFStandardSecurityHandlerV4::create(
    const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password) {
  std::unique_ptr<PDFStandardSecurityHandlerV4> h(new PDFStandardSecurityHandlerV4());
  Rc4KeyParams& params = h->params_;
  params.r = QUARNEL_TRY(get_int(encrypt, "R"));
  if (params.r != 4) {
    return fail(
        PdfError::encryption_error(fmt::format("V4 handler requires R=4, got R={}", params.r)));
  }
  params.o = QUARNEL_TRY(get_bytes(encrypt, "O"));
  params.u = QUARNEL_TRY(get_bytes(encrypt, "U"));
  params.p = QUARNEL_TRY(get_uint32(encrypt, "P"));
  const std::string strf_name = get_name_default(encrypt, "StrF", "Identity");
  const std::string stmf_name = get_name_default(encrypt, "StmF", "Identity");
  // Without usable crypt filters, revision 4 means the RC4 cipher of the revisions before it.
  const std::optional<PDFDict> cf = get_dict(encrypt, "CF");
  const PDFDict* filters = cf ? &*cf : nullptr;
  // Resolved before the password is tried, so an undefined filter or unknown method fails the open
  // even with the right password. An absent /StrF or /StmF has become Identity above and leaves
  // that kind of data as stored.
  h->strf_ = QUARNEL_TRY(resolve_crypt_method(filters, strf_name, CryptMethod::V2));
  h->stmf_ = QUARNEL_TRY(resolve_crypt_method(filters, stmf_name, CryptMethod::V2));
  h->encrypt_metadata_ = get_bool_default(encrypt, "EncryptMetadata", true);
  params.docid = doc_id_first(doc_id);
  // Revision 4 always derives 16 bytes; /Length is not read.
  params.key_len = 16;
  // Must be set before authentication: the marker changes the file key, so a wrong value here
  // makes the correct password fail.
  params.append_metadata_marker = !h->encrypt_metadata_;
  auto key = authenticate_any(params, password);
  if (!key) return fail(PdfError::encryption_error("Incorrect password"));
  h->key_ = std::move(*key);
  return h;
}

Bytes PDFStandardSecurityHandlerV4::decrypt_with_method(CryptMethod method, std::uint32_t objid,
                                                        std::uint16_t genno,
                                                        std::span<const std::uint8_t> data) const {
  switch (method) {
    case CryptMethod::V2:
      return decrypt_rc4(key_, objid, genno, data);
    case CryptMethod::AESV2:
      return decrypt_aes128(key_, objid, genno, data);
    case CryptMethod::Identity:
    // resolve_crypt_method can also return AESV3 for a revision 4 dictionary. This handler has no
    // cipher for it and returns the bytes as stored.
    case CryptMethod::AESV3:
      break;
  }
  return Bytes(data.begin(), data.end());
}

Bytes PDFStandardSecurityHandlerV4::decrypt(std::uint32_t objid, std::uint16_t genno,
                                            std::span<const std::uint8_t> data,
                                            const PDFDict* attrs) const {
  // Strings arrive with null `attrs` and never count as metadata, so this exception touches
  // streams only.
  if (!encrypt_metadata_ && is_metadata_stream(attrs)) return Bytes(data.begin(), data.end());
  // Null `attrs` is how decrypt_string marks a string, so passing null for a stream would select
  // the string filter.
  return decrypt_with_method(attrs != nullptr ? stmf_ : strf_, objid, genno, data);
}

}  // namespace quarnel
