// A file written object by object, and opened, for the tests that count what the roads make and
// hold over long documents built in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "document/pdf_document.hpp"

namespace quarnel::test {

// A file of objects in order from 1 with its cross-reference table.
class Writer {
 public:
  std::uint32_t add(const std::string& body) {
    offsets_.push_back(out_.size());
    const auto n = static_cast<std::uint32_t>(offsets_.size());
    out_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    return n;
  }
  std::uint32_t add_stream(const std::string& data) {
    return add("<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream");
  }
  // Reserves the number of an object written later with put().
  std::uint32_t reserve() {
    offsets_.push_back(0);
    return static_cast<std::uint32_t>(offsets_.size());
  }
  void put(std::uint32_t n, const std::string& body) {
    offsets_[n - 1] = out_.size();
    out_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  std::string finish(std::uint32_t root) {
    const std::size_t xref = out_.size();
    out_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (std::size_t off : offsets_) {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
            std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  std::string out_ = "%PDF-1.7\n";
  std::vector<std::size_t> offsets_;
};

inline std::string ref(std::uint32_t n) { return std::to_string(n) + " 0 R"; }

inline std::shared_ptr<PDFDocument> open(const std::string& pdf) {
  auto doc = PDFDocument::new_with_cache(
      std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()), "",
      PDFDocument::kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return doc ? *doc : nullptr;
}

}  // namespace quarnel::test
