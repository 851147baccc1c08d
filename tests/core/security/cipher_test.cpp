// Known-answer tests of RC4 (RFC 6229) and AES-CBC (NIST SP 800-38A, F.2), and the padding rule.
#include <gtest/gtest.h>

#include "codec/aes.hpp"
#include "codec/arcfour.hpp"
#include "codec/digest.hpp"
#include "test_util.hpp"

namespace quarnel {
namespace {

using testing::bytes_of;
using testing::hex;

// Checks the stream cipher, the block cipher, its padding removal and the digests against fixed
// expected bytes, with hex strings turned into byte vectors on both sides of each comparison. An
// Arcfour object carries state from one process call to the next, so cases that need the stream
// from its start create a new one. The AES and digest calls are free functions that take their
// whole input at once, and bad sizes come back as error results whose message is compared.
TEST(ArcfourTest, Rfc6229KeystreamAtOffsets) {
  struct Case {
    const char* key;
    std::size_t offset;
    const char* keystream;
  } cases[] = {
      // 40-bit key: first two blocks and the block at 4096.
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
      // 128-bit key.
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
  };
  for (const auto& c : cases) {
    auto rc4 = Arcfour::create(hex(c.key));
    ASSERT_TRUE(rc4.has_value());
    // RC4 XORs its keystream onto the data, so zero bytes come out as the keystream itself. For
    // offset 4096 the call processes 4112 bytes and the last 16 are the block to compare.
    std::vector<std::uint8_t> zeros(c.offset + 16, 0);
    auto out = rc4->process(zeros);
    std::vector<std::uint8_t> tail(out.end() - 16, out.end());
    EXPECT_EQ(tail, hex(c.keystream)) << c.key << " at " << c.offset;
  }
}

TEST(ArcfourTest, StreamContinuesAcrossCallsAndEmptyDataChangesNothing) {
  auto text = bytes_of("The quick brown fox jumps over the lazy dog");
  auto whole = Arcfour::create(bytes_of("Key")).value();
  auto split = Arcfour::create(bytes_of("Key")).value();
  auto expected = whole.process(text);
  // The snapshot is taken before the empty call, so a key schedule rerun or a stray step of either
  // index would show up as a difference.
  auto before = split.state();
  EXPECT_TRUE(split.process({}).empty());
  EXPECT_EQ(split.state(), before);
  EXPECT_EQ(split.i(), 0);
  EXPECT_EQ(split.j(), 0);
  // The 43 bytes are cut into 10 and 33; the second call must go on at keystream byte 10, or the
  // joined output differs from the one-call result.
  auto a = split.process(std::span(text).first(10));
  auto b = split.process(std::span(text).subspan(10));
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, expected);
  // Decrypting is encrypting again from a fresh state.
  EXPECT_EQ(Arcfour::create(bytes_of("Key")).value().process(expected), text);
}

TEST(ArcfourTest, KeyLengthsFromFileBytesAreRefusedNotFatal) {
  // Lengths 0 and 257 lie just outside the accepted range, while 1 and 256 are its two ends and
  // must succeed.
  std::vector<std::uint8_t> empty, big(257, 1), full(256, 7), one(1, 7);
  for (auto* key : {&empty, &big}) {
    auto r = Arcfour::create(*key);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid argument: RC4 key must be 1-256 bytes");
  }
  // A 1-byte key repeated 256 times is the same schedule as the 256-byte key of that byte.
  EXPECT_EQ(Arcfour::create(one).value().state(), Arcfour::create(full).value().state());
}

// The adjacent literals join into one string of four 16-byte blocks, so chaining from one block to
// the next is covered as well as the IV.
const char* kNistPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* kNistIv = "000102030405060708090a0b0c0d0e0f";

TEST(AesCbcTest, NistSp80038aVectors) {
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    auto plain = aes_cbc_decrypt(hex(c.key), hex(kNistIv), hex(c.cipher));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, hex(kNistPlain));
  }
  // Encryption is checked with the 16-byte key only, because aes_cbc_encrypt refuses 32-byte keys.
  // The exact match also shows that no padding block is appended.
  auto cipher = aes_cbc_encrypt(hex(cases[0].key), hex(kNistIv), hex(kNistPlain));
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(*cipher, hex(cases[0].cipher));
}

TEST(AesCbcTest, PreconditionsAreErrors) {
  auto k16 = hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto iv = hex(kNistIv);
  std::vector<std::uint8_t> k48(48, 1), k32(32, 1), block(16, 0), ragged(20, 0);
  // Each row breaks a single rule, so the expected message does not depend on the order of the
  // checks. The 32-byte key is refused only for encryption.
  struct Case {
    Result<std::vector<std::uint8_t>> result;
    const char* text;
  } cases[] = {
      {aes_cbc_decrypt(k48, iv, block), "AES key must be 16 or 32 bytes"},
      {aes_cbc_decrypt(k16, std::span(iv).first(8), block), "AES IV must be 16 bytes"},
      {aes_cbc_decrypt(k16, iv, ragged), "AES data must be a multiple of 16 bytes"},
      {aes_cbc_encrypt(k32, iv, block), "AES-128 key must be 16 bytes"},
      {aes_cbc_encrypt(k16, iv, ragged), "AES data must be a multiple of 16 bytes"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.text;
    EXPECT_EQ(c.result.error().text(), c.text);
  }
  // Zero bytes count as a multiple of 16, so empty data succeeds with an empty result.
  EXPECT_TRUE(aes_cbc_decrypt(k16, iv, {}).value().empty());
}

TEST(AesCbcTest, UnpadFollowsPkcs7) {
  struct Case {
    std::vector<std::uint8_t> in;
    // Length left after unpadding. The last byte n must be 1 to 16, fit the input and fill the
    // last n bytes; otherwise the input is kept whole, without an error. Thus a b 3 3 3 keeps 2
    // bytes, but a b 5 3 3 keeps all 5.
    std::size_t kept;
  } cases[] = {
      {{}, 0},
      {std::vector<std::uint8_t>(16, 16), 0},   // a whole block of padding
      {{'a', 'b', 'c', 0}, 4},                  // 0 is never padding
      {std::vector<std::uint8_t>(17, 17), 17},  // more than a block
      {{'a', 'b', 5, 3, 3}, 5},                 // third-last byte is not 3
      {{'a', 'b', 3, 3, 3}, 2},
      {{'a', 'b', 1}, 2},  // a single byte of padding
      {{4, 4, 4}, 3},      // longer than the input
  };
  for (const auto& c : cases) {
    auto out = unpad_aes(c.in);
    EXPECT_EQ(out.size(), c.kept);
    // Since the result points into the input, the input has to outlive it.
    EXPECT_EQ(out.data(), c.in.data());  // a view, never a copy
  }
}

TEST(DigestTest, PartsAreConcatenated) {
  auto abc = bytes_of("abc");
  EXPECT_EQ(digest(DigestKind::Md5, {abc}), hex("900150983cd24fb0d6963f7d28e17f72"));
  // Splitting abc around an empty part must give the same MD5 as the single part above.
  auto a = bytes_of("a"), bc = bytes_of("bc");
  auto parts = md5({a, {}, bc});
  EXPECT_EQ(std::vector<std::uint8_t>(parts.begin(), parts.end()),
            hex("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(digest(DigestKind::Sha256, {abc}),
            hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // Only the output sizes are checked here: 384 / 8 = 48 and 512 / 8 = 64 bytes.
  EXPECT_EQ(digest(DigestKind::Sha384, {abc}).size(), 48u);
  EXPECT_EQ(digest(DigestKind::Sha512, {abc}).size(), 64u);
}

}  // namespace
}  // namespace quarnel
