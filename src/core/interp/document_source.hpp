// The interpreter over a loaded document: the document as the interpreter's ContentDocument
// and as the fonts' object source, and a page as a ContentPage.
#pragma once

#include <memory>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "font/font_source.hpp"
#include "interp/interpreter_core.hpp"
#include "utils/page_hold.hpp"

namespace quarnel {

class DocumentContentSource final : public ContentDocument {
 public:
  // Encoding tables come from the document's own cache, so every source over the document
  // (each page job, each extraction call) shares them.
  explicit DocumentContentSource(std::shared_ptr<const PDFDocument> doc);

  std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const override;
  std::optional<std::vector<std::uint8_t>> decode_stream(const PDFStream& stream) const override;
  std::vector<PdfBytes> page_contents(std::uint32_t pageid) const override;

  const FontObjectSource* font_source() const override { return &fonts_; }
  PropertyListCache* property_lists() const override;

  const PDFDocument& document() const { return *doc_; }
  // What the page this source's call laid out last took from the document's caches, held until
  // the call's next page has ended (see utils/page_hold.hpp).
  PageHoldHome* last_page() const { return &last_page_; }

 private:
  class Fonts final : public FontObjectSource {
   public:
    explicit Fonts(const PDFDocument& doc) : doc_(doc) {}
    std::shared_ptr<const PDFObject> resolve(const PDFObjRef& ref) const override;
    std::optional<PdfBytes> decode_stream(const PDFStream& stream) const override;
    std::shared_ptr<const EncodingTable> get_or_build_font_encoding(
        const SourceKey& place, const PDFObject& encoding, EncodingFontKind kind) const override;
    FontPartCache* part_cache() const override;

   private:
    const PDFDocument& doc_;
  };

  std::shared_ptr<const PDFDocument> doc_;
  Fonts fonts_;
  mutable PageHoldHome last_page_;
};

// The page as the interpreter runs it: media box, rotation, user unit, resources, and the
// decoded content streams (read through the document when the page carries none).
ContentPage content_page_from(const PDFPage& page, const PDFDocument* doc);


}  // namespace quarnel
