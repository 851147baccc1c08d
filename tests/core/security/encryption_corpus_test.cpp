// Real encrypted files from other writers: each opens with its manifest password (empty,
// Latin-1, UTF-8, SASLprep) and with its owner password, and its content streams decrypt to
// text the file is known to contain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "security_test_util.hpp"

namespace quarnel {
namespace {

using testing::corpus_dir;
using testing::open_file;
using testing::page_text_bytes;

struct ManifestRow {
  std::string file;
  std::string password;
  std::string expected;
};

std::vector<ManifestRow> encryption_rows() {
  std::vector<ManifestRow> rows;
  std::ifstream in(corpus_dir() / "MANIFEST.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 9 || cols[0].rfind("encryption/", 0) != 0) continue;
    rows.push_back({cols[0], cols[6], cols[8]});
  }
  return rows;
}

TEST(EncryptionCorpusTest, EveryFileOpensWithItsPasswordAndDecrypts) {
  if (!std::filesystem::exists(corpus_dir() / "encryption")) GTEST_SKIP() << "corpus folder absent";
  auto rows = encryption_rows();
  ASSERT_EQ(rows.size(), 13u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto doc = open_file(corpus_dir() / row.file, row.password);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    ASSERT_NE((*doc)->security_handler(), nullptr);
    std::string content = page_text_bytes(**doc);
    EXPECT_NE(content.find(row.expected), std::string::npos);
  }
}

TEST(EncryptionCorpusTest, OwnerPasswordsOpenToo) {
  if (!std::filesystem::exists(corpus_dir() / "encryption")) GTEST_SKIP() << "corpus folder absent";
  struct Case {
    const char* file;
    const char* owner;
    const char* expected;
  } cases[] = {
      {"qpdf-R2-rc4-40.pdf", "master", "Potato 0"},
      {"qpdf-R3-rc4-128.pdf", "master", "Potato 0"},
      {"qpdf-R5-aes256.pdf", "owner3", "Potato 0"},
      {"qpdf-R6-aes256.pdf", "master", "Potato 0"},
      // Owner passwords of revisions 2 and 3 stored as PDFDocEncoding bytes.
      {"pdfium-R2-latin1-password.pdf", "\u00E2ge", "Hello, world!"},
      {"pdfium-R3-latin1-password.pdf", "\u00E2ge", "Hello, world!"},
      {"pdfium-R5-utf8-password.pdf", "\u00E2ge", "Hello, world!"},
      {"pdfium-R6-utf8-password.pdf", "\u00E2ge", "Hello, world!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open_file(corpus_dir() / "encryption" / c.file, c.owner);
    ASSERT_TRUE(doc.has_value()) << doc.error().to_string();
    EXPECT_NE(page_text_bytes(**doc).find(c.expected), std::string::npos);
  }
}

TEST(EncryptionCorpusTest, WrongPasswordIsRefusedWithoutEchoingIt) {
  if (!std::filesystem::exists(corpus_dir() / "encryption")) GTEST_SKIP() << "corpus folder absent";
  for (const char* file :
       {"qpdf-R2-rc4-40.pdf", "qpdf-R3-rc4-128.pdf", "qpdf-R4-aesv2-empty-user.pdf",
        "qpdf-R5-aes256.pdf", "qpdf-R6-aes256.pdf"}) {
    SCOPED_TRACE(file);
    auto doc = open_file(corpus_dir() / "encryption" / file, "s3cret-guess");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().to_string(), "encryption error: Incorrect password");
  }
  // The prepared form is what the hash wants; the unprepared one is prepared for it, and a
  // password of revision 5 is never prepared.
  auto sasl = open_file(corpus_dir() / "encryption" / "pdfjs-R6-saslprep-password.pdf", "SaSLprep");
  EXPECT_TRUE(sasl.has_value());
  auto r5 = open_file(corpus_dir() / "encryption" / "pdfjs-R5-nonascii-password.pdf",
                      "pa\u0308sswo\u0308rt");  // decomposed: NFKC would compose it
  ASSERT_FALSE(r5.has_value());
  EXPECT_EQ(r5.error().text(), "Incorrect password");
}

}  // namespace
}  // namespace quarnel
