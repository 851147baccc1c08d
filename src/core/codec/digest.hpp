// The message digests of PDF encryption: MD5 (revisions 2 to 4) and SHA-256/384/512
// (revisions 5 and 6), over several byte ranges concatenated without copying them together.
//
// Pure functions; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace quarnel {

using ByteSpan = std::span<const std::uint8_t>;

enum class DigestKind : std::uint8_t { Md5, Sha256, Sha384, Sha512 };

// The digest of the concatenated parts (16, 32, 48 or 64 bytes). The default provider's
// digests cannot fail short of memory exhaustion; should one fail anyway the result is all
// zero bytes, which matches no stored password check, so the caller sees a wrong password.
std::vector<std::uint8_t> digest(DigestKind kind, std::initializer_list<ByteSpan> parts);

// MD5 without a heap result: the per-object key of every decrypted string and stream.
std::array<std::uint8_t, 16> md5(std::initializer_list<ByteSpan> parts);

}  // namespace quarnel
