// The parts every standard handler shares: the Encrypt dictionary readers, crypt filters, the
// choice of handler, and the per-object ciphers.
#include <fmt/format.h>

#include <algorithm>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/digest.hpp"
#include "document/standard_security.hpp"

namespace quarnel {

namespace {

PdfError missing(std::string_view key) {
  return PdfError::encryption_error(fmt::format("Missing {} in /Encrypt", key));
}

}  // namespace

Result<std::int64_t> get_int(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  if (v == nullptr) return fail(missing(key));
  return v->as_int();
}

Result<std::uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key) {
  std::int64_t v = QUARNEL_TRY(get_int(encrypt, key));
  // Widening to 64 unsigned bits first makes the cut modular: -44 becomes 0xFFFFFFD4, and a
  // writer's unsigned 4294967252 gives the same value.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

// An entry of the wrong type counts as absent here and in the other defaulting readers, where
// get_int fails on it.
std::int64_t get_int_default(const PDFDict& encrypt, std::string_view key, std::int64_t def) {
  const PDFObject* v = encrypt.get(key);
  return v != nullptr && v->if_int() != nullptr ? *v->if_int() : def;
}

bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool def) {
  const PDFObject* v = encrypt.get(key);
  return v != nullptr && v->if_bool() != nullptr ? *v->if_bool() : def;
}

std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view def) {
  const PDFObject* v = encrypt.get(key);
  return v != nullptr && v->if_name() != nullptr ? *v->if_name() : std::string(def);
}

// An entry that is no dictionary gives nothing, just like an absent one, so callers cannot tell
// the two apart.
std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  if (v == nullptr || v->if_dict() == nullptr) return std::nullopt;
  return *v->if_dict();
}

Result<Bytes> get_bytes(const PDFDict& encrypt, std::string_view key) {
  const PDFObject* v = encrypt.get(key);
  if (v == nullptr) return fail(missing(key));
  const std::string* s = v->if_string();
  if (s == nullptr) return fail(PdfError::type_error("string", v->type_name()));
  return Bytes(s->begin(), s->end());
}

Result<CryptMethod> resolve_crypt_method(const PDFDict* cf, std::string_view name,
                                         CryptMethod implied) {
  // Tested before the null check, so Identity never turns into the implied cipher when /CF is
  // absent.
  if (name == "Identity") return CryptMethod::Identity;
  if (cf == nullptr) return implied;
  const PDFObject* filter = cf->get(name);
  // Once /CF exists, a name it does not define is an error. Falling back to `implied` here could
  // run the wrong cipher over the whole document.
  if (filter == nullptr || filter->if_dict() == nullptr) {
    return fail(PdfError::encryption_error(fmt::format("Crypt filter '{}' not found in CF", name)));
  }
  // A filter without /CFM, or with one that is not a name, reads as None, and its data then passes
  // through unchanged.
  const std::string cfm = get_name_default(*filter->if_dict(), "CFM", "None");
  if (cfm == "None") return CryptMethod::Identity;
  if (cfm == "V2") return CryptMethod::V2;
  if (cfm == "AESV2") return CryptMethod::AESV2;
  if (cfm == "AESV3") return CryptMethod::AESV3;
  return fail(PdfError::encryption_error(fmt::format("Unknown crypt filter method: {}", cfm)));
}

bool is_metadata_stream(const PDFDict* attrs) {
  if (attrs == nullptr) return false;
  const PDFObject* type = attrs->get("Type");
  return type != nullptr && type->if_name() != nullptr && *type->if_name() == "Metadata";
}

Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(
    const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password) {
  // A null pointer inside a successful result means "not encrypted", so callers must test the
  // pointer as well as the result.
  if (encrypt.empty()) return std::unique_ptr<PDFSecurityHandler>();
  // A missing /V reads as 0, which matches no pair below and ends in the unsupported error, while
  // a missing /R fails at once.
  const std::int64_t v = get_int_default(encrypt, "V", 0);
  const std::int64_t r = QUARNEL_TRY(get_int(encrypt, "R"));
  // V and R are accepted only as pairs: V=1 with R=3 falls through to the error even though each
  // number is known alone.
  if ((v == 1 && r == 2) || (v == 2 && r == 3)) {
    return QUARNEL_TRY(PDFStandardSecurityHandlerV2::create(encrypt, doc_id, password));
  }
  if (v == 4 && r == 4) {
    return QUARNEL_TRY(PDFStandardSecurityHandlerV4::create(encrypt, doc_id, password));
  }
  if (v == 5 && (r == 5 || r == 6)) {
    return QUARNEL_TRY(PDFStandardSecurityHandlerV5::create(encrypt, doc_id, password));
  }
  return fail(PdfError::encryption_error(fmt::format("Unsupported encryption: V={}, R={}", v, r)));
}

Bytes decrypt_rc4(std::span<const std::uint8_t> key, std::uint32_t objid, std::uint16_t genno,
                  std::span<const std::uint8_t> data) {
  // The low three bytes of the object number and both of the generation, low byte first: object
  // 258, generation 0 gives 02 01 00 00 00. The order is fixed by the format and independent of
  // the host.
  const std::uint8_t suffix[5] = {
      static_cast<std::uint8_t>(objid), static_cast<std::uint8_t>(objid >> 8),
      static_cast<std::uint8_t>(objid >> 16), static_cast<std::uint8_t>(genno),
      static_cast<std::uint8_t>(genno >> 8)};
  const auto hash = md5({key, suffix});
  // The object key is five bytes longer than the file key, up to the whole digest: a 5-byte file
  // key gives 10 bytes, a 16-byte one gives 16.
  const std::size_t n = std::min<std::size_t>(key.size() + 5, 16);
  auto rc4 = Arcfour::create(std::span(hash).first(n));
  Bytes out(data.begin(), data.end());
  if (rc4) rc4->process_in_place(out);  // n is at least 5, so the key is always accepted
  return out;
}

Bytes decrypt_aes_with_iv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // Too short to hold even the IV, so there is nothing to decrypt.
  if (data.size() < kAesBlock) return Bytes(data.begin(), data.end());
  const auto iv = data.first(kAesBlock);
  auto body = data.subspan(kAesBlock);
  // A ragged tail cannot be decrypted; the whole blocks before it are kept, as for any other
  // truncated data, and their last block is then not taken for padding.
  const bool ragged = body.size() % kAesBlock != 0;
  // With 50 bytes of data the IV takes 16 and leaves 34; 32 are decrypted and the last 2 dropped.
  // CBC decryption needs whole blocks.
  body = body.first(body.size() - body.size() % kAesBlock);
  auto plain = aes_cbc_decrypt(key, iv, body);
  if (!plain) return Bytes(data.begin(), data.end());  // key of a wrong length: left as stored
  // Only the length of the unpadded result is used, so the plaintext is shortened in place.
  if (!ragged) plain->resize(unpad_aes(*plain).size());
  return std::move(*plain);
}

Bytes decrypt_aes128(std::span<const std::uint8_t> key, std::uint32_t objid, std::uint16_t genno,
                     std::span<const std::uint8_t> data) {
  // The first five bytes are those of decrypt_rc4. The four fixed ones after them give the same
  // object a different key under AES than under RC4.
  const std::uint8_t suffix[9] = {static_cast<std::uint8_t>(objid),
                                  static_cast<std::uint8_t>(objid >> 8),
                                  static_cast<std::uint8_t>(objid >> 16),
                                  static_cast<std::uint8_t>(genno),
                                  static_cast<std::uint8_t>(genno >> 8),
                                  0x73,
                                  0x41,
                                  0x6C,
                                  0x54};
  // The digest is used whole, since AES-128 takes exactly 16 key bytes.
  const auto object_key = md5({key, suffix});
  return decrypt_aes_with_iv(object_key, data);
}

}  // namespace quarnel
