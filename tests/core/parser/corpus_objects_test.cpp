// Reads every "n g obj" object that stands in the open in the real files of the shared corpus:
// each must parse to one object followed by "endobj" or "stream".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parser/pdf_parser.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_keyword(const Result<std::optional<PositionedToken>>& r, KeywordTag tag) {
  return r && *r && (*r)->token.is_keyword(tag);
}

bool is_int(const Result<std::optional<PositionedToken>>& r) {
  return r && *r && (*r)->token.if_int() != nullptr;
}

TEST(CorpusObjectsTest, EveryVisibleObjectParses) {
  const fs::path corpus = quarnel::testing_support::shared_corpus_dir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "shared corpus not found at " << corpus;
  std::size_t files = 0, objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    // Damaged files may hold truncated objects on purpose.
    if (entry.path().extension() != ".pdf" ||
        entry.path().string().find("/damaged/") != std::string::npos) {
      continue;
    }
    std::vector<std::uint8_t> data = read_file(entry.path());
    std::span<const std::uint8_t> bytes(data);
    ++files;
    std::size_t in_file = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i > 0 && data[i - 1] != '\n' && data[i - 1] != '\r') continue;
      if (data[i] < '0' || data[i] > '9') continue;
      auto lexer = PSBaseParser::borrowed(bytes);
      lexer.set_pos(i);
      if (!is_int(lexer.next_token()) || !is_int(lexer.next_token()) ||
          !is_keyword(lexer.next_token(), KeywordTag::Obj)) {
        continue;
      }
      auto parser = PDFParser::new_borrowed(bytes);
      parser.set_pos(lexer.tell());
      auto object = parser.parse_object();
      ASSERT_TRUE(object) << entry.path() << " at " << i << ": " << object.error().to_string();
      // What follows must end the object; reading it through the parser also covers a
      // keyword still held in the lookahead after an integer object.
      auto after = parser.parse_object();
      ASSERT_FALSE(after) << entry.path() << " at " << i;
      std::string text = after.error().text();
      EXPECT_TRUE(text == "unexpected keyword: EndObj" || text == "unexpected keyword: Stream")
          << entry.path() << " at " << i << ": " << text;
      ++in_file;
    }
    EXPECT_GT(in_file, 0u) << entry.path();
    objects += in_file;
  }
  EXPECT_GT(files, 30u);
  std::cout << "parsed " << objects << " objects in " << files << " files\n";
}

TEST(CorpusObjectsTest, WholeFilesLexToTheEnd) {
  const fs::path corpus = quarnel::testing_support::shared_corpus_dir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "shared corpus not found at " << corpus;
  // Binary stream data, damaged files included: the lexer must walk every byte without
  // failing other than on strings and numbers, and a caller that steps past an error goes on.
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".pdf") continue;
    std::vector<std::uint8_t> data = read_file(entry.path());
    auto lexer = PSBaseParser::borrowed(std::span<const std::uint8_t>(data));
    std::size_t tokens = 0, last = 0;
    for (;;) {
      auto next = lexer.next_token();
      if (!next) {
        EXPECT_TRUE(next.error().kind() == PdfError::Kind::UnexpectedEof ||
                    next.error().kind() == PdfError::Kind::TokenError);
        lexer.set_pos(lexer.token_pos() + 1);
        continue;
      }
      if (!*next) break;
      ASSERT_GE((*next)->pos, last);
      last = (*next)->pos;
      ++tokens;
    }
    EXPECT_GT(tokens, 10u) << entry.path();
  }
}

}  // namespace
}  // namespace quarnel
