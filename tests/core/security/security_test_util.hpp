// Opening documents for the security tests and gathering their decrypted page content.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "shared_corpus.hpp"

namespace quarnel::testing {

inline std::filesystem::path corpus_dir() { return quarnel::testing_support::shared_corpus_dir(); }

// QUARNEL_SOURCE_DIR must be defined when this header is compiled, and the path does not depend on
// the directory the tests run from.
inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / "security";
}

// Binary mode stops newline translation from changing PDF bytes and offsets. A file that cannot be
// opened gives an empty string, not an error.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Result<std::shared_ptr<PDFDocument>> open_file(const std::filesystem::path& p,
                                                      std::string_view password,
                                                      std::size_t capacity = 1024) {
  // The view points into a temporary string that dies with this statement, so the document must
  // not hold on to it.
  return PDFDocument::new_from_bytes_with_cache(PdfBytes::copy_of(std::string_view(slurp(p))),
                                                password, capacity);
}

// Every page's decoded content streams, in page order, one after the other.
inline std::string page_text_bytes(const PDFDocument& doc) {
  std::string out;
  auto pages = PDFPage::create_pages(doc);
  while (auto page = pages.next()) {
    // A page that fails to load is skipped, so the result is shorter with no other sign of it.
    if (!*page) continue;
    for (const auto& stream : PDFPage::get_contents(**page, doc)) {
      out.append(stream.begin(), stream.end());
      // The newline keeps the last token of one stream from running into the first of the next.
      out += '\n';
    }
  }
  return out;
}

}  // namespace quarnel::testing
