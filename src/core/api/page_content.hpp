// The bridge between an opened document and the page interpreter: the document's object
// resolution and stream decoding as the interpreter and font loading ask for them, a font
// factory that builds every font resource with the document-wide encoding-table cache, and one
// page in the form the interpreter runs.
//
// Thread-safety: a DocumentPageSource may be shared by the page jobs of every thread; the
// document and the encoding cache lock only around their own lookups.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "font/font_encoding_cache.hpp"
#include "font/font_source.hpp"
#include "interp/interpreter_core.hpp"
#include "interp/page_input.hpp"

namespace quarnel {

class DocumentPageSource final : public ContentDocument {
 public:
  explicit DocumentPageSource(std::shared_ptr<const PDFDocument> doc);

  std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const override;
  std::optional<std::vector<std::uint8_t>> decode_stream(const PDFStream& stream) const override;

  const PDFDocument& document() const { return *doc_; }
  // Builds the fonts of every page from their merged font requests.
  FontFactory font_factory() const;
  // The interpreter's options for a page job of this document.
  InterpreterOptions interpreter_options(bool debug_xobj = false) const;

 private:
  std::shared_ptr<const PDFDocument> doc_;
  std::shared_ptr<FontEncodingCache> encodings_;
};

// One page as the interpreter runs it, its content streams decoded; pageid is the page's object
// number.
ContentPage content_page(const PDFPage& page, const PDFDocument& doc);

}  // namespace quarnel
