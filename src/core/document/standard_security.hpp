// The standard security handler (ISO 32000-1, 7.6.3; ISO 32000-2, 7.6.4): reading the trailer's
// Encrypt dictionary, choosing the handler for its V and R, checking the password and deriving
// the file key. Revisions 2 and 3 use RC4 throughout, revision 4 adds crypt filters (RC4 or
// AES-128), revisions 5 and 6 use AES-256 with SHA-2 password hashes.
//
// Handlers are built once while a document opens and are read-only afterwards: any number of
// threads may decrypt through one handler at once. The password is used only while the
// handler is built; no handler keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/security_handler.hpp"
#include "error/pdf_error.hpp"
#include "model/object.hpp"

namespace quarnel {

using Bytes = std::vector<std::uint8_t>;

// The method of one crypt filter.
enum class CryptMethod : std::uint8_t { Identity = 0, V2 = 1, AESV2 = 2, AESV3 = 3 };

// --- Encrypt dictionary readers (entries looked up by exact name, references not resolved)

// An integer; "Missing {key} in /Encrypt" when absent, TypeError(int) otherwise.
Result<std::int64_t> get_int(const PDFDict& encrypt, std::string_view key);
// As get_int, then its low 32 bits (a negative /P is its two's complement).
Result<std::uint32_t> get_uint32(const PDFDict& encrypt, std::string_view key);
std::int64_t get_int_default(const PDFDict& encrypt, std::string_view key, std::int64_t def);
bool get_bool_default(const PDFDict& encrypt, std::string_view key, bool def);
std::string get_name_default(const PDFDict& encrypt, std::string_view key, std::string_view def);
std::optional<PDFDict> get_dict(const PDFDict& encrypt, std::string_view key);
// A string's bytes; "Missing {key} in /Encrypt" when absent, TypeError(string) otherwise.
Result<Bytes> get_bytes(const PDFDict& encrypt, std::string_view key);

// The method of crypt filter `name` in /CF: "Identity" without looking; else its /CFM. A /CF
// that is absent or no dictionary (`cf` null) names no filter: every other name then gets
// `implied`, the method the handler's /V and /R imply, as other readers decrypt such files.
Result<CryptMethod> resolve_crypt_method(const PDFDict* cf, std::string_view name,
                                         CryptMethod implied);
// A stream dictionary whose /Type is the name Metadata.
bool is_metadata_stream(const PDFDict* attrs);

// The handler for the Encrypt dictionary, or none for a dictionary without entries.
// `doc_id` holds the string elements of the trailer's /ID; `password` is UTF-8 text.
Result<std::unique_ptr<PDFSecurityHandler>> create_security_handler(
    const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password);

// --- Revisions 2 to 4: MD5 key derivation and RC4 password checks (ISO 32000-1, Algorithms
// 2 to 7), shared by the V2 and V4 handlers.
struct Rc4KeyParams {
  std::int64_t r = 0;
  std::size_t key_len = 0;  // file key length n in bytes
  Bytes o;
  Bytes u;
  std::uint32_t p = 0;
  Bytes docid;
  bool append_metadata_marker = false;  // revision 4 with /EncryptMetadata false
};

Bytes compute_encryption_key(const Rc4KeyParams& params, std::span<const std::uint8_t> password);
Bytes compute_u_value(const Rc4KeyParams& params, std::span<const std::uint8_t> key);
bool verify_encryption_key(const Rc4KeyParams& params, std::span<const std::uint8_t> key);
std::optional<Bytes> authenticate_user_password(const Rc4KeyParams& params,
                                                std::span<const std::uint8_t> password);
std::optional<Bytes> authenticate_owner_password(const Rc4KeyParams& params,
                                                 std::span<const std::uint8_t> password);

// Per-object decryption (ISO 32000-1, Algorithm 1): RC4 and AES-128 under the object key.
Bytes decrypt_rc4(std::span<const std::uint8_t> key, std::uint32_t objid, std::uint16_t genno,
                  std::span<const std::uint8_t> data);
Bytes decrypt_aes128(std::span<const std::uint8_t> key, std::uint32_t objid, std::uint16_t genno,
                     std::span<const std::uint8_t> data);
// AES-CBC with the IV in front and PKCS#7 padding, under `key` as it is: shorter than a block
// is unchanged, one block gives nothing, a ragged tail after the last whole block is dropped.
Bytes decrypt_aes_with_iv(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// (V 1, R 2) and (V 2, R 3): RC4 on every string and stream.
class PDFStandardSecurityHandlerV2 final : public PDFSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV2>> create(
      const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password);

  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, std::span<const std::uint8_t> data,
                const PDFDict* attrs) const override;

  const Bytes& key() const { return key_; }
  std::int64_t r() const { return params_.r; }
  std::int64_t length() const { return length_; }

 private:
  PDFStandardSecurityHandlerV2() = default;
  Bytes key_;
  std::int64_t length_ = 40;
  Rc4KeyParams params_;
};

// (V 4, R 4): crypt filters for strings and streams, /EncryptMetadata.
class PDFStandardSecurityHandlerV4 final : public PDFSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV4>> create(
      const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password);

  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, std::span<const std::uint8_t> data,
                const PDFDict* attrs) const override;
  Bytes decrypt_with_method(CryptMethod method, std::uint32_t objid, std::uint16_t genno,
                            std::span<const std::uint8_t> data) const;

  const Bytes& key() const { return key_; }
  CryptMethod strf() const { return strf_; }
  CryptMethod stmf() const { return stmf_; }
  bool encrypt_metadata() const { return encrypt_metadata_; }

 private:
  PDFStandardSecurityHandlerV4() = default;
  Bytes key_;
  Rc4KeyParams params_;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
  bool encrypt_metadata_ = true;
};

// (V 5, R 5) and (V 5, R 6): AES-256 with SHA-2 password hashes (ISO 32000-2, Algorithms
// 2.A, 2.B, 11 and 12). The /ID strings, /P and /Perms are not used.
class PDFStandardSecurityHandlerV5 final : public PDFSecurityHandler {
 public:
  static Result<std::unique_ptr<PDFStandardSecurityHandlerV5>> create(
      const PDFDict& encrypt, std::span<const std::string> doc_id, std::string_view password);

  Bytes decrypt(std::uint32_t objid, std::uint16_t genno, std::span<const std::uint8_t> data,
                const PDFDict* attrs) const override;
  Bytes decrypt_with_method(CryptMethod method, std::span<const std::uint8_t> data) const;

  // The password bytes that enter the hash: SASLprep for revision 6 (the raw bytes when it
  // fails), at most 127 bytes.
  Bytes normalize_password(std::string_view password) const;
  // 32 bytes: SHA-256 (revision 5) or the iterated hash of revision 6.
  std::array<std::uint8_t, 32> password_hash(
      std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
      std::optional<std::span<const std::uint8_t>> vector) const;
  // The owner check, then the user check.
  std::optional<Bytes> authenticate(std::string_view password) const;

  const Bytes& key() const { return key_; }
  std::int64_t r() const { return r_; }

 private:
  PDFStandardSecurityHandlerV5() = default;
  Bytes key_;
  std::int64_t r_ = 6;
  Bytes oe_, ue_, u_;
  Bytes o_hash_, o_validation_salt_, o_key_salt_;
  Bytes u_hash_, u_validation_salt_, u_key_salt_;
  CryptMethod strf_ = CryptMethod::Identity;
  CryptMethod stmf_ = CryptMethod::Identity;
  bool encrypt_metadata_ = true;
};

// Sum of the first 16 bytes modulo 3: the 128-bit big-endian number modulo 3, as 256 ≡ 1.
int bytes_mod_3(std::span<const std::uint8_t> input);
std::array<std::uint8_t, 32> r5_password(std::span<const std::uint8_t> password,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::span<const std::uint8_t>> vector);
std::array<std::uint8_t, 32> r6_password(std::span<const std::uint8_t> password,
                                         std::span<const std::uint8_t> salt,
                                         std::optional<std::span<const std::uint8_t>> vector);

}  // namespace quarnel
