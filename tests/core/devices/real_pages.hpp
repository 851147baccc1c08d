// Pages of real PDF files run through the interpreter into the layout devices.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "interp/document_source.hpp"
#include "interp/font_factory.hpp"
#include "layout/device/page_interpreters.hpp"
#include "shared_corpus.hpp"

namespace quarnel::test {

// Opens PDF files from the fixture or corpus folder and runs single pages through the interpreter
// into a device that the caller picks. RealDocument holds the document and its content source, run
// feeds one page to a device, and aggregate wraps run to return a finished LTPage. The texts of
// that page's boxes can then be listed in item order.
inline std::filesystem::path corpus_dir() { return testing_support::shared_corpus_dir(); }
inline std::filesystem::path fixture_dir() {
  return std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "fixtures" / "devices";
}

class RealDocument {
 public:
  explicit RealDocument(const std::filesystem::path& path) {
    auto doc = PDFDocument::new_from_mmap_with_cache(path, "", 1024);
    // A failed open leaves both pointers null, so callers check ok() before they use the other
    // methods, which dereference doc_.
    if (!doc) return;
    doc_ = *doc;
    source_ = std::make_unique<DocumentContentSource>(doc_);
  }
  bool ok() const { return doc_ != nullptr; }
  std::size_t page_count() const { return doc_->page_count(); }
  const PDFDocument& document() const { return *doc_; }

  template <typename Device>
  bool run(Device& device, std::size_t index) const {
    auto page = PDFPage::get_page_by_index(*doc_, index);
    if (!page) return false;
    PDFResourceManager mgr = PDFResourceManager::with_caching(false);
    InterpreterOptions opts;
    opts.font_factory = document_font_factory();
    PDFPageInterpreter<Device> interp(mgr, device, std::move(opts));
    interp.process_page(content_page_from(*page, doc_.get()), source_.get());
    return true;
  }

  std::optional<LTPage> aggregate(std::size_t index,
                                  std::optional<LAParams> lap = LAParams{}) const {
    PageArena arena;
    // Indexes start at 0 and page numbers at 1, so index 0 becomes page 1.
    PDFPageAggregator dev(lap, static_cast<std::int32_t>(index + 1), arena);
    if (!run(dev, index) || !dev.result) return std::nullopt;
    // The page is moved out because the device and its arena end with this call.
    return std::move(dev.result);
  }

 private:
  std::shared_ptr<PDFDocument> doc_;
  std::unique_ptr<DocumentContentSource> source_;
};

// The texts of the page's text boxes, in the page's item order.
inline std::vector<std::string> box_texts(const LTPage& page) {
  std::vector<std::string> out;
  for (const LTItem& item : page.container.items) {
    if (auto* b = std::get_if<TextBoxType>(&item)) out.push_back(box_text(*b));
  }
  return out;
}

}  // namespace quarnel::test
