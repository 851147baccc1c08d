// Files that qpdf encrypted from one plain original (tests/fixtures/security/make_fixtures.sh):
// in every revision, with the user and with the owner password, they read exactly as the
// original does: page content, Info strings, page labels and the metadata stream.
#include <gtest/gtest.h>

#include <thread>

#include "document/page_labels.hpp"
#include "document/standard_security.hpp"
#include "security_test_util.hpp"
#include "test_util.hpp"

namespace quarnel {
namespace {

using testing::fixture_dir;
using testing::open_file;
using testing::page_text_bytes;

struct Reading {
  std::string content;
  std::string title;
  std::vector<std::string> labels;
  std::string metadata;
};

Reading read_all(const PDFDocument& doc) {
  Reading r;
  r.content = page_text_bytes(doc);
  for (const PDFDict& info : doc.info()) {
    if (const PDFObject* t = info.get("Title"); t && t->if_string()) r.title = *t->if_string();
  }
  if (auto labels = collect_page_labels(doc)) r.labels = *labels;
  if (const PDFObject* m = doc.catalog().get("Metadata")) {
    auto obj = doc.resolve_internal_shared(*m);
    if (obj && (*obj)->if_stream()) {
      auto data = doc.decode_stream(*(*obj)->if_stream());
      if (data) r.metadata.assign(data->begin(), data->end());
    }
  }
  return r;
}

TEST(QpdfFixturesTest, EveryRevisionReadsLikeThePlainOriginal) {
  auto plain_doc = open_file(fixture_dir() / "plain.pdf", "");
  ASSERT_TRUE(plain_doc.has_value()) << plain_doc.error().to_string();
  ASSERT_EQ((*plain_doc)->security_handler(), nullptr);
  const Reading plain = read_all(**plain_doc);
  ASSERT_NE(plain.content.find("(Hello encrypted world) Tj"), std::string::npos);
  ASSERT_NE(plain.content.find("(Second page \\(with parens\\)) Tj"), std::string::npos);
  ASSERT_EQ(plain.title, "Fixture title");
  ASSERT_EQ(plain.labels, (std::vector<std::string>{"Sec-1", "iv"}));
  ASSERT_NE(plain.metadata.find("Plain metadata"), std::string::npos);

  struct Case {
    const char* file;
    const char* user;
    const char* owner;
  } cases[] = {
      {"r2-rc4-40.pdf", "user", "owner"},
      {"r3-rc4-128.pdf", "user", "owner"},
      {"r4-rc4.pdf", "user", "owner"},
      {"r4-aes.pdf", "user", "owner"},
      {"r4-aes-cleartext-metadata.pdf", "user", "owner"},
      {"r5-aes256.pdf", "user", "owner"},
      {"r6-aes256.pdf", "user", "owner"},
      {"r6-aes256-cleartext-metadata.pdf", "user", "owner"},
      {"r6-aes256-nonascii.pdf", "p\u00E4ssw\u00F6rt", "\u00F4wn\u00E9r"},
      {"r6-aes256-objstm.pdf", "user", "owner"},
      {"r3-rc4-128-latin1.pdf", "h\u00F4tel", "\u00E2ge"},
  };
  for (const auto& c : cases) {
    for (const char* password : {c.user, c.owner}) {
      SCOPED_TRACE(std::string(c.file) + (password == c.user ? " (user)" : " (owner)"));
      auto doc = open_file(fixture_dir() / c.file, password);
      ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
      ASSERT_NE((*doc)->security_handler(), nullptr);
      const Reading got = read_all(**doc);
      EXPECT_EQ(got.content, plain.content);
      EXPECT_EQ(got.title, plain.title);
      EXPECT_EQ(got.labels, plain.labels);
      EXPECT_EQ(got.metadata, plain.metadata);
    }
    auto wrong = open_file(fixture_dir() / c.file, "nope");
    ASSERT_FALSE(wrong.has_value()) << c.file;
    EXPECT_EQ(wrong.error().to_string(), "encryption error: Incorrect password");
  }
}

TEST(QpdfFixturesTest, EncryptionEntriesGivenByReferenceAreResolved) {
  // make_indirect_entries.py: /CF, the crypt filter inside it, its /CFM and /Length, and the
  // dictionary's /Length, /R and /P are indirect objects; the user password is empty.
  auto plain_doc = open_file(fixture_dir() / "plain.pdf", "");
  ASSERT_TRUE(plain_doc.has_value());
  const Reading plain = read_all(**plain_doc);
  for (const char* password : {"", "owner"}) {
    SCOPED_TRACE(password);
    auto doc = open_file(fixture_dir() / "r6-indirect-entries.pdf", password);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    ASSERT_NE((*doc)->security_handler(), nullptr);
    const Reading got = read_all(**doc);
    EXPECT_EQ(got.content, plain.content);
    EXPECT_EQ(got.title, plain.title);
    EXPECT_EQ(got.metadata, plain.metadata);
  }
  auto wrong = open_file(fixture_dir() / "r6-indirect-entries.pdf", "nope");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "encryption error: Incorrect password");
}

TEST(QpdfFixturesTest, ObjectsAreDecryptedOnceWithOrWithoutTheCache) {
  // Capacity 0 reloads every object from the file; decrypting a cached object twice, or a
  // loaded one never, would show as a difference against the cached reading.
  for (const char* file : {"r4-aes.pdf", "r6-aes256-objstm.pdf", "r2-rc4-40.pdf"}) {
    SCOPED_TRACE(file);
    auto cached = open_file(fixture_dir() / file, "user", 1024);
    auto uncached = open_file(fixture_dir() / file, "user", 0);
    ASSERT_TRUE(cached.has_value() && uncached.has_value());
    const Reading a = read_all(**cached), a2 = read_all(**cached), b = read_all(**uncached);
    EXPECT_EQ(a.content, b.content);
    EXPECT_EQ(a2.content, a.content);
    EXPECT_EQ(a.title, "Fixture title");
    EXPECT_EQ(b.title, "Fixture title");
  }
}

TEST(QpdfFixturesTest, ThreadsShareOneHandler) {
  // Pages are read on worker threads through one document and one handler; without the cache
  // every thread decrypts every object itself.
  for (const char* file : {"r4-rc4.pdf", "r4-aes.pdf", "r6-aes256.pdf"}) {
    SCOPED_TRACE(file);
    auto doc = open_file(fixture_dir() / file, "user", 0);
    ASSERT_TRUE(doc.has_value());
    const std::string expected = page_text_bytes(**doc);
    std::vector<std::string> got(4);
    {
      std::vector<std::jthread> threads;
      for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
          for (int rep = 0; rep < 20; ++rep) got[t] = page_text_bytes(**doc);
        });
      }
    }
    for (const auto& g : got) EXPECT_EQ(g, expected);
  }
}

TEST(QpdfFixturesTest, StreamsWithoutObjectNumberAreNeverDecrypted) {
  // Inline images and streams built by callers carry plain bytes even in an encrypted file.
  auto doc = open_file(fixture_dir() / "r4-rc4.pdf", "user");
  ASSERT_TRUE(doc.has_value());
  PDFStream loose(PDFDict(), testing::bytes_of("BT (plain) Tj ET"));
  auto data = (*doc)->decode_stream(loose);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(testing::str_of(*data), "BT (plain) Tj ET");
}

TEST(QpdfFixturesTest, EncryptDictionaryAndXRefStreamsStayAsStored) {
  // Without the cache every object is loaded anew, the encryption dictionary included.
  auto doc = open_file(fixture_dir() / "r6-aes256-objstm.pdf", "user", 0);
  ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
  const PDFObject* enc = nullptr;
  const PDFDict* xref_trailer = nullptr;
  for (auto [trailer, fallback] : (*doc)->get_trailers()) {
    if (trailer->contains("Encrypt")) enc = trailer->get("Encrypt"), xref_trailer = trailer;
  }
  ASSERT_NE(enc, nullptr);
  auto dict = (*doc)->resolve_internal_shared(*enc);
  ASSERT_TRUE(dict.has_value());
  auto h = create_security_handler(*(*dict)->if_dict(), {}, "user");
  EXPECT_TRUE(h.has_value()) << "the reloaded dictionary still checks the password";
  // The cross-reference stream reads as a valid stream: its Flate data was not decrypted.
  ASSERT_TRUE(xref_trailer->get("Type") && *xref_trailer->get("Type")->if_name() == "XRef");
  std::size_t xref_streams = 0;
  for (std::uint32_t objid : (*doc)->get_objids()) {
    auto obj = (*doc)->getobj_shared(objid);
    if (!obj || !(*obj)->if_stream()) continue;
    const PDFObject* type = (*obj)->if_stream()->get("Type");
    if (type == nullptr || type->if_name() == nullptr || *type->if_name() != "XRef") continue;
    ++xref_streams;
    auto data = (*doc)->decode_stream(*(*obj)->if_stream());
    ASSERT_TRUE(data.has_value()) << data.error().to_string();
    EXPECT_FALSE(data->empty());
  }
  EXPECT_EQ(xref_streams, 1u);
}

TEST(QpdfFixturesTest, CleartextMetadataIsStoredPlainAndLeftAlone) {
  // The metadata stream's bytes in the file are the plain XML; the handler must not touch them.
  for (const char* file : {"r4-aes-cleartext-metadata.pdf", "r6-aes256-cleartext-metadata.pdf"}) {
    std::string bytes = testing::slurp(fixture_dir() / file);
    EXPECT_NE(bytes.find("Plain metadata"), std::string::npos) << file;
  }
  std::string bytes = testing::slurp(fixture_dir() / "r4-aes.pdf");
  EXPECT_EQ(bytes.find("Plain metadata"), std::string::npos);
}

}  // namespace
}  // namespace quarnel
