// Helpers for the document tests: opening files and writing small PDFs whose offsets are
// computed, so that each test states only the objects it is about.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/pdf_document.hpp"
#include "shared_corpus.hpp"

namespace quarnel::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Result<std::shared_ptr<PDFDocument>> open_bytes(const std::string& bytes, std::size_t capacity = 1024) {
  return PDFDocument::new_from_bytes_with_cache(PdfBytes::copy_of(std::string_view(bytes)), "", capacity);
}

inline std::filesystem::path corpus_dir() { return quarnel::testing_support::shared_corpus_dir(); }
inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / "document";
}

// A canonical text form of an object, for comparing results across runs and threads.
inline void describe(const PDFObject& o, std::string& out) {
  switch (o.type()) {
    case PDFObject::Type::Null: out += "null"; break;
    case PDFObject::Type::Bool: out += *o.if_bool() ? "true" : "false"; break;
    case PDFObject::Type::Int: out += std::to_string(*o.if_int()); break;
    case PDFObject::Type::Real: out += std::to_string(*o.if_real()); break;
    case PDFObject::Type::Name: out += "/" + *o.if_name(); break;
    case PDFObject::Type::String: out += "(" + *o.if_string() + ")"; break;
    case PDFObject::Type::Ref: out += std::to_string(o.if_ref()->objid) + "R"; break;
    case PDFObject::Type::Array:
      out += "[";
      for (const auto& e : *o.if_array()) { describe(e, out); out += " "; }
      out += "]";
      break;
    case PDFObject::Type::Dict:
      out += "<<";
      for (const auto& [k, v] : *o.if_dict()) { out += "/" + k + " "; describe(v, out); out += " "; }
      out += ">>";
      break;
    case PDFObject::Type::Stream:
      describe(PDFObject::make_dict(o.if_stream()->attrs), out);
      out += "stream" + std::to_string(o.if_stream()->rawdata.size());
      break;
  }
}
inline std::string describe(const PDFObject& o) {
  std::string s;
  describe(o, s);
  return s;
}

inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A PDF written object by object; `finish` appends a classic xref table and trailer.
class PdfWriter {
 public:
  explicit PdfWriter(std::string header = "%PDF-1.7\n") : out_(std::move(header)) {}

  // Writes "n 0 obj <body> endobj" and remembers its offset.
  PdfWriter& obj(std::uint32_t n, const std::string& body) {
    offsets_[n] = out_.size();
    out_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    return *this;
  }
  // A stream object with a correct /Length.
  PdfWriter& stream(std::uint32_t n, const std::string& dict_entries, const std::string& data) {
    return obj(n, "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                      "\nendstream");
  }
  PdfWriter& raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
  }
  std::size_t offset_of(std::uint32_t n) const { return offsets_.at(n); }
  std::size_t size() const { return out_.size(); }

  // Appends an xref table covering 0..max object number, the trailer and startxref.
  std::string finish(const std::string& trailer_entries) {
    std::size_t xref = out_.size();
    std::uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
    out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (std::uint32_t i = 1; i < size; ++i) {
      char line[32];
      auto it = offsets_.find(i);
      if (it == offsets_.end())
        std::snprintf(line, sizeof line, "0000000000 00000 f \n");
      else
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(size) + " " + trailer_entries + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }
  std::string bytes() const { return out_; }

 private:
  std::string out_;
  std::map<std::uint32_t, std::size_t> offsets_;
};

// A one-page document: catalog 1, pages 2, page 3 with the given extra page entries.
inline std::string simple_pdf(const std::string& page_entries = "/MediaBox [0 0 612 792]") {
  PdfWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.obj(3, "<< /Type /Page /Parent 2 0 R " + page_entries + " >>");
  return w.finish("/Root 1 0 R");
}

}  // namespace quarnel::test
