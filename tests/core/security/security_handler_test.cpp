// The standard security handler over Encrypt dictionaries taken from qpdf-made fixtures and
// edited in memory: handler choice and its error texts, key derivation rules, crypt filters,
// metadata streams and the ciphers' edge cases.
#include <gtest/gtest.h>

#include "codec/aes.hpp"
#include "document/password_encoding.hpp"
#include "document/standard_security.hpp"
#include "security_test_util.hpp"
#include "test_util.hpp"

namespace quarnel {
namespace {

using testing::fixture_dir;
using testing::open_file;

struct EncryptInfo {
  PDFDict dict;
  std::vector<std::string> ids;
};

// The Encrypt dictionary as stored (the document caches it before it can decrypt anything)
// and the /ID strings of a fixture.
EncryptInfo encrypt_of(const char* file, const char* password) {
  auto doc = open_file(fixture_dir() / file, password);
  EXPECT_TRUE(doc.has_value()) << file;
  EncryptInfo info;
  for (auto [trailer, fallback] : (*doc)->get_trailers()) {
    const PDFObject* enc = trailer->get("Encrypt");
    if (enc == nullptr) continue;
    info.dict = *(*(*doc)->resolve_internal_shared(*enc))->if_dict();
    for (const PDFObject& id : *trailer->get("ID")->if_array()) info.ids.push_back(*id.if_string());
    break;
  }
  return info;
}

std::string error_of(const PDFDict& dict, const std::vector<std::string>& ids,
                     std::string_view pw) {
  auto h = create_security_handler(dict, ids, pw);
  return h ? std::string("no error") : h.error().to_string();
}

PDFDict with(PDFDict d, std::string key, PDFObject value) {
  d.set(std::move(key), std::move(value));
  return d;
}
PDFDict without(PDFDict d, std::string_view key) {
  d.erase(key);
  return d;
}

TEST(SecurityHandlerTest, ChoiceAndConstructionErrors) {
  const auto r3 = encrypt_of("r3-rc4-128.pdf", "user");
  const auto r4 = encrypt_of("r4-aes.pdf", "user");
  const auto r6 = encrypt_of("r6-aes256.pdf", "user");
  auto no_handler = create_security_handler(PDFDict(), {}, "");
  ASSERT_TRUE(no_handler.has_value());
  EXPECT_EQ(no_handler->get(), nullptr);

  auto num = PDFObject::make_int;
  auto name = [](const char* n) { return PDFObject::make_name(n); };
  auto cf_with = [&](const PDFDict& enc, PDFObject filter) {
    return with(enc, "CF",
                PDFObject::make_dict(PDFDict::from_entries({{"StdCF", std::move(filter)}})));
  };
  struct Case {
    const char* what;
    PDFDict dict;
    const std::vector<std::string>& ids;
    std::string expected;
  } cases[] = {
      {"V missing with R 2", without(with(r3.dict, "R", num(2)), "V"), r3.ids,
       "encryption error: Unsupported encryption: V=0, R=2"},
      {"V 1 with R 3", with(r3.dict, "V", num(1)), r3.ids,
       "encryption error: Unsupported encryption: V=1, R=3"},
      {"V 3", with(r3.dict, "V", num(3)), r3.ids,
       "encryption error: Unsupported encryption: V=3, R=3"},
      {"R missing", without(r3.dict, "R"), r3.ids, "encryption error: Missing R in /Encrypt"},
      {"O missing", without(r3.dict, "O"), r3.ids, "encryption error: Missing O in /Encrypt"},
      {"U of the wrong type", with(r3.dict, "U", num(1)), r3.ids,
       "type error: expected string, got int"},
      {"P of the wrong type", with(r3.dict, "P", name("x")), r3.ids,
       "type error: expected int, got name"},
      {"R 3 key of no bytes", with(r3.dict, "Length", num(4)), r3.ids,
       "encryption error: Invalid key length: 4 bits"},
      {"negative length", with(r3.dict, "Length", num(-128)), r3.ids,
       "encryption error: Invalid key length: -128 bits"},
      {"StrF names a missing filter", with(r4.dict, "StrF", name("X")), r4.ids,
       "encryption error: Crypt filter 'X' not found in CF"},
      {"unknown method",
       cf_with(r4.dict, PDFObject::make_dict(PDFDict::from_entries({{"CFM", name("Foo")}}))),
       r4.ids, "encryption error: Unknown crypt filter method: Foo"},
      {"V5 with R 4", with(r6.dict, "R", num(4)), r6.ids,
       "encryption error: Unsupported encryption: V=5, R=4"},
      {"OE missing", without(r6.dict, "OE"), r6.ids, "encryption error: Missing OE in /Encrypt"},
      {"short O and U",
       with(with(r6.dict, "O", PDFObject::make_string(std::string(47, 'x'))), "U",
            PDFObject::make_string(std::string(3, 'x'))),
       r6.ids, "encryption error: O value too short: 47 bytes, expected 48"},
      {"short UE", with(r6.dict, "UE", PDFObject::make_string(std::string(31, 'x'))), r6.ids,
       "encryption error: UE value too short: 31 bytes, expected 32"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.dict, c.ids, "user"), c.expected) << c.what;

  // A filter without /CFM decrypts nothing, so the password check is all that is left.
  auto identity = cf_with(r4.dict, PDFObject::make_dict(PDFDict()));
  auto h = create_security_handler(identity, r4.ids, "user");
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  auto data = testing::bytes_of("left as it is");
  EXPECT_EQ((*h)->decrypt_string(1, 0, data), data);
}

// A /CF that is absent or no dictionary names no filter: the handler decrypts with the method
// its /V and /R imply (RC4 for revision 4, AES-256 for revision 6), as the intact dictionary
// of these files says; a filter missing from a usable /CF stays an error (see above).
TEST(SecurityHandlerTest, UnusableCryptFiltersCountAsAbsent) {
  const PDFObject unusable[] = {PDFObject::make_name("StdCF"), PDFObject::make_int(3),
                                PDFObject::make_array({}), PDFObject::null()};
  for (const char* file : {"r4-rc4.pdf", "r6-aes256.pdf"}) {
    SCOPED_TRACE(file);
    const auto enc = encrypt_of(file, "user");
    auto intact = create_security_handler(enc.dict, enc.ids, "user");
    ASSERT_TRUE(intact.has_value()) << intact.error().to_string();
    // Data of the cipher's block size, so that each method gives its own result.
    auto data = testing::bytes_of("0123456789abcdef0123456789abcdef0123456789abcdef");
    const Bytes expected = (*intact)->decrypt_string(5, 0, data);
    ASSERT_NE(expected, data);
    std::vector<PDFDict> edited{without(enc.dict, "CF")};
    for (const PDFObject& v : unusable) edited.push_back(with(enc.dict, "CF", v));
    for (const PDFDict& dict : edited) {
      auto h = create_security_handler(dict, enc.ids, "user");
      ASSERT_TRUE(h.has_value()) << h.error().to_string();
      EXPECT_EQ((*h)->decrypt_string(5, 0, data), expected);
      PDFDict attrs;
      EXPECT_EQ((*h)->decrypt_stream(5, 0, data, attrs), (*intact)->decrypt_stream(5, 0, data, attrs));
    }
  }
}

TEST(SecurityHandlerTest, OwnerAndUserPasswordGiveOneKey) {
  for (const char* file : {"r2-rc4-40.pdf", "r3-rc4-128.pdf", "r4-rc4.pdf", "r4-aes.pdf"}) {
    SCOPED_TRACE(file);
    const auto enc = encrypt_of(file, "user");
    auto user = create_security_handler(enc.dict, enc.ids, "user");
    auto owner = create_security_handler(enc.dict, enc.ids, "owner");
    ASSERT_TRUE(user.has_value() && owner.has_value());
    auto data = testing::bytes_of("0123456789abcdef0123456789abcdef");
    EXPECT_EQ((*user)->decrypt_string(7, 0, data), (*owner)->decrypt_string(7, 0, data));
  }
  const auto r2 = encrypt_of("r2-rc4-40.pdf", "user");
  auto h = PDFStandardSecurityHandlerV2::create(r2.dict, r2.ids, "owner");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ((*h)->key().size(), 5u);
}

TEST(SecurityHandlerTest, KeyLengthRules) {
  const auto r3 = encrypt_of("r3-rc4-128.pdf", "user");
  // /Length above 128 counts as 128: the key (and so the password check) is unchanged.
  auto h = PDFStandardSecurityHandlerV2::create(with(r3.dict, "Length", PDFObject::make_int(256)),
                                                r3.ids, "user");
  ASSERT_TRUE(h.has_value()) << h.error().to_string();
  EXPECT_EQ((*h)->key().size(), 16u);
  EXPECT_EQ((*h)->length(), 128);
  // With R 2 the key always has 5 bytes, whatever /Length says.
  const auto r2 = encrypt_of("r2-rc4-40.pdf", "user");
  auto h2 = PDFStandardSecurityHandlerV2::create(with(r2.dict, "Length", PDFObject::make_int(128)),
                                                 r2.ids, "user");
  ASSERT_TRUE(h2.has_value());
  EXPECT_EQ((*h2)->key().size(), 5u);
}

TEST(SecurityHandlerTest, PasswordsAreNeverEchoedAndLatin1IsRetried) {
  const auto enc = encrypt_of("r3-rc4-128-latin1.pdf", "h\u00F4tel");
  // The file holds the PDFDocEncoding bytes; the UTF-8 text opens it through the retry.
  EXPECT_TRUE(create_security_handler(enc.dict, enc.ids, "h\u00F4tel").has_value());
  EXPECT_TRUE(create_security_handler(enc.dict, enc.ids, "\u00E2ge").has_value());
  // A character without a PDFDocEncoding byte gets no retry, and no error repeats the password.
  auto bad = create_security_handler(enc.dict, enc.ids, "h\u00F4tel\u4E00");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "encryption error: Incorrect password");
  EXPECT_EQ(pdfdoc_encode_password("\u20AC\u2022\u00E9"),
            (std::vector<std::uint8_t>{0xA0, 0x80, 0xE9}));
  EXPECT_FALSE(pdfdoc_encode_password("\u00AD").has_value());  // undefined byte
  EXPECT_FALSE(pdfdoc_encode_password("\xC3").has_value());    // not UTF-8
}

TEST(SecurityHandlerTest, MetadataStreamsAndCryptFilters) {
  auto type_metadata = PDFDict::from_entries({{"Type", PDFObject::make_name("Metadata")}});
  auto plain_stream = PDFDict();
  std::vector<std::uint8_t> data(48, 0x41);
  for (const char* file : {"r4-aes-cleartext-metadata.pdf", "r6-aes256-cleartext-metadata.pdf"}) {
    SCOPED_TRACE(file);
    const auto enc = encrypt_of(file, "user");
    auto h = create_security_handler(enc.dict, enc.ids, "user");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)->decrypt_stream(8, 0, data, type_metadata), data);
    EXPECT_NE((*h)->decrypt_stream(8, 0, data, plain_stream), data);
    EXPECT_NE((*h)->decrypt_string(8, 0, data), data);
  }
  // The RC4 handler of revisions 2 and 3 has no such exception.
  const auto r3 = encrypt_of("r3-rc4-128.pdf", "user");
  auto h = create_security_handler(with(r3.dict, "EncryptMetadata", PDFObject::make_bool(false)),
                                   r3.ids, "user");
  ASSERT_TRUE(h.has_value());
  EXPECT_NE((*h)->decrypt_stream(8, 0, data, type_metadata), data);

  // Under the revision-6 handler only AESV3 decrypts: an AESV2 string filter leaves strings.
  const auto r6 = encrypt_of("r6-aes256.pdf", "user");
  auto cf = PDFDict::from_entries(
      {{"StdCF",
        PDFObject::make_dict(PDFDict::from_entries({{"CFM", PDFObject::make_name("AESV3")}}))},
       {"Old",
        PDFObject::make_dict(PDFDict::from_entries({{"CFM", PDFObject::make_name("AESV2")}}))}});
  auto mixed =
      with(with(r6.dict, "CF", PDFObject::make_dict(cf)), "StrF", PDFObject::make_name("Old"));
  auto h6 = create_security_handler(mixed, r6.ids, "user");
  ASSERT_TRUE(h6.has_value()) << h6.error().to_string();
  EXPECT_EQ((*h6)->decrypt_string(1, 0, data), data);
  EXPECT_NE((*h6)->decrypt_stream(1, 0, data, plain_stream), data);
}

TEST(SecurityHandlerTest, CipherEdgeCases) {
  std::vector<std::uint8_t> key(16, 7);
  std::vector<std::uint8_t> ten(10, 1), block(16, 1);
  EXPECT_EQ(decrypt_aes128(key, 1, 0, ten), ten);         // shorter than the IV: unchanged
  EXPECT_TRUE(decrypt_aes128(key, 1, 0, block).empty());  // only the IV
  // A ragged tail after the IV is dropped; the whole blocks before it decrypt as usual.
  std::vector<std::uint8_t> iv(16, 3), plain = testing::bytes_of("sixteen byte msg");
  auto cipher = aes_cbc_encrypt(key, iv, plain).value();
  std::vector<std::uint8_t> stored = iv;
  stored.insert(stored.end(), cipher.begin(), cipher.end());
  EXPECT_EQ(decrypt_aes_with_iv(key, stored), plain);  // no valid padding: kept whole
  stored.insert(stored.end(), {9, 9, 9});
  EXPECT_EQ(decrypt_aes_with_iv(key, stored), plain);
  // Object numbers keep only their low three bytes in the object key.
  auto data = testing::bytes_of("object data");
  EXPECT_EQ(decrypt_rc4(key, 0x01000005, 2, data), decrypt_rc4(key, 5, 2, data));
  EXPECT_NE(decrypt_rc4(key, 6, 2, data), decrypt_rc4(key, 5, 2, data));
  EXPECT_EQ(decrypt_aes128(key, 0x7F000005, 0, stored), decrypt_aes128(key, 5, 0, stored));
  // A sealed key longer than 32 bytes still gives a 32-byte key (and no abort).
  const auto r6 = encrypt_of("r6-aes256.pdf", "user");
  auto ue = *r6.dict.get("UE")->if_string() + std::string(16, 'z');
  auto h = PDFStandardSecurityHandlerV5::create(with(r6.dict, "UE", PDFObject::make_string(ue)),
                                                r6.ids, "user");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ((*h)->key().size(), 32u);
}

TEST(SecurityHandlerTest, Revision5And6Passwords) {
  // Equal passwords: the owner check comes first and gives the key.
  const auto same = encrypt_of("r6-aes256-same-passwords.pdf", "same");
  auto h = PDFStandardSecurityHandlerV5::create(same.dict, same.ids, "same");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ((*h)->key().size(), 32u);

  // SASLprep refuses this password (right-to-left first, Latin last); it is used as typed.
  EXPECT_TRUE(open_file(fixture_dir() / "r6-aes256-bidi-password.pdf", "\u05D0abc").has_value());

  // Only the first 127 bytes count.
  const std::string long_pw = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "0123456789";
    return s;
  }();
  EXPECT_TRUE(open_file(fixture_dir() / "r6-aes256-long-password.pdf", long_pw).has_value());
  EXPECT_TRUE(
      open_file(fixture_dir() / "r6-aes256-long-password.pdf", long_pw.substr(0, 127)).has_value());
  EXPECT_FALSE(
      open_file(fixture_dir() / "r6-aes256-long-password.pdf", long_pw.substr(0, 126)).has_value());
  EXPECT_EQ((*h)->normalize_password(long_pw).size(), 127u);

  // Revision 6 prepares the password, revision 5 does not.
  const auto r5 = encrypt_of("r5-aes256.pdf", "user");
  auto h5 = PDFStandardSecurityHandlerV5::create(r5.dict, r5.ids, "user");
  ASSERT_TRUE(h5.has_value());
  EXPECT_EQ((*h5)->normalize_password("\uFB01"), testing::bytes_of("\uFB01"));
  EXPECT_EQ((*h)->normalize_password("\uFB01"), testing::bytes_of("fi"));
  EXPECT_FALSE(create_security_handler(r5.dict, r5.ids, "u\u00ADser").has_value());
  const auto r6 = encrypt_of("r6-aes256.pdf", "user");
  EXPECT_TRUE(create_security_handler(r6.dict, r6.ids, "u\u00ADser").has_value());
}

TEST(SecurityHandlerTest, BytesMod3ReadsSixteenBytes) {
  // bytes_mod_3 reads the first 16 bytes as one big number: 256 ≡ 1 (mod 3).
  std::vector<std::uint8_t> e(32, 0);
  e[0] = 1;
  EXPECT_EQ(bytes_mod_3(e), 1);
  e[15] = 2;
  EXPECT_EQ(bytes_mod_3(e), 0);
  e[16] = 1;  // beyond the first 16 bytes: ignored
  EXPECT_EQ(bytes_mod_3(e), 0);
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// Encrypt dictionaries with entries of random lengths and values (as a damaged or hostile file
// gives them) and data of every length: construction fails or succeeds, decryption returns
// bytes, and nothing aborts.
TEST(SecurityHandlerTest, HostileDictionariesNeverAbort) {
  std::uint64_t state = 0x243F6A8885A308D3ull;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  auto random_string = [&](std::size_t max_len) {
    std::string s(next() % (max_len + 1), '\0');
    for (char& c : s) c = static_cast<char>(next());
    return PDFObject::make_string(s);
  };
  const std::pair<int, int> versions[] = {{1, 2}, {2, 3}, {4, 4}, {5, 5}, {5, 6}};
  const char* methods[] = {"None", "V2", "AESV2", "AESV3", "Identity"};
  for (int i = 0; i < 400; ++i) {
    auto [v, r] = versions[next() % 5];
    auto cf = PDFDict::from_entries(
        {{"StdCF", PDFObject::make_dict(PDFDict::from_entries(
                       {{"CFM", PDFObject::make_name(methods[next() % 5])}}))}});
    auto enc = PDFDict::from_entries({
        {"V", PDFObject::make_int(v)},
        {"R", PDFObject::make_int(r)},
        {"Length", PDFObject::make_int(static_cast<std::int64_t>(next() % 300) - 20)},
        {"O", random_string(130)},
        {"U", random_string(130)},
        {"OE", random_string(50)},
        {"UE", random_string(50)},
        {"P", PDFObject::make_int(-4)},
        {"CF", PDFObject::make_dict(cf)},
        {"StrF", PDFObject::make_name("StdCF")},
        {"StmF", PDFObject::make_name("StdCF")},
    });
    const std::vector<std::string> ids = {std::string(16, 'i')};
    auto h = create_security_handler(enc, ids, i % 2 ? "" : "pw");
    if (!h) continue;
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 48}) {
      std::vector<std::uint8_t> data(n, 0x5A);
      (void)(*h)->decrypt_string(1, 0, data);
      (void)(*h)->decrypt_stream(1, 0, data, PDFDict());
    }
  }
}

}  // namespace
}  // namespace quarnel
