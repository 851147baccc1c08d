/*
 * Adapts a loaded document to the interfaces the interpreter and the font code read through.
 * Lookups by reference go through the nested font source, so both sides get the same answer, and a
 * failed lookup or decode becomes null or nullopt rather than an error. Property lists, encodings
 * and font parts live in caches held by the document, not here. A separate function turns a parsed
 * page into the interpreter's input.
 */
#include "interp/document_source.hpp"

#include "font/font_encoding_cache.hpp"
#include "font/font_part_cache.hpp"
#include "interp/property_lists.hpp"


namespace quarnel {

// `doc` must not be null: `fonts_` binds a reference to the document, which `doc_`, declared
// before it, keeps alive.
DocumentContentSource::DocumentContentSource(std::shared_ptr<const PDFDocument> doc)
    : doc_(std::move(doc)), fonts_(*doc_) {}

std::shared_ptr<const PDFObject> DocumentContentSource::resolve(const PDFObjRef& ref) const {
  return fonts_.resolve(ref);
}

std::optional<std::vector<std::uint8_t>> DocumentContentSource::decode_stream(
    const PDFStream& stream) const {
  // A stream without an object or generation number is decoded as 0 for the missing one.
  auto r = doc_->decode_stream_with_objid(stream, stream.objid.value_or(0),
                                          static_cast<std::uint16_t>(stream.genno.value_or(0)));
  if (!r) return std::nullopt;
  return std::move(*r);
}

PropertyListCache* DocumentContentSource::property_lists() const {
  return &doc_->layer_cache<PropertyListCache>();
}

std::vector<PdfBytes> DocumentContentSource::page_contents(std::uint32_t pageid) const {
  std::vector<PdfBytes> out;
  auto page = doc_->getobj_shared(pageid);
  // A failed lookup or an object that is not a dictionary gives a page with no content.
  if (!page || !(*page)->if_dict()) return out;
  for (auto& c : PDFPage::parse_contents(*(*page)->if_dict(), *doc_))
    out.push_back(PdfBytes::from_vector(std::move(c)));
  return out;
}

std::shared_ptr<const PDFObject> DocumentContentSource::Fonts::resolve(const PDFObjRef& ref) const {
  auto r = doc_.resolve_shared(PDFObject::make_ref(ref));
  if (!r) return nullptr;
  return *r;
}

std::optional<PdfBytes> DocumentContentSource::Fonts::decode_stream(const PDFStream& stream) const {
  auto r = doc_.decode_stream_with_objid(stream, stream.objid.value_or(0),
                                         static_cast<std::uint16_t>(stream.genno.value_or(0)));
  if (!r) return std::nullopt;
  return PdfBytes::from_vector(std::move(*r));
}

std::shared_ptr<const EncodingTable> DocumentContentSource::Fonts::get_or_build_font_encoding(
    const SourceKey& place, const PDFObject& encoding, EncodingFontKind kind) const {
  // The resolver captures `this`, so it must not be called after this font source is gone.
  const ObjectResolver resolve = [this](const PDFObjRef& ref) { return this->resolve(ref); };
  return doc_.layer_cache<FontEncodingCache>().get_or_build(place, encoding, kind, resolve);
}

FontPartCache* DocumentContentSource::Fonts::part_cache() const {
  return &doc_.layer_cache<FontPartCache>();
}

ContentPage content_page_from(const PDFPage& page, const PDFDocument* doc) {
  ContentPage out;
  out.pageid = page.pageid;
  if (page.mediabox) {
    const auto& b = *page.mediabox;
    out.mediabox = Rect{b[0], b[1], b[2], b[3]};
  }
  out.rotate = page.rotate;
  out.user_unit = page.user_unit;
  out.resources = page.resources;
  // The object number is set only when Resources is written as a reference; a direct dictionary
  // leaves it unset.
  if (const PDFObject* r = page.attr("Resources"); r && r->if_ref())
    out.resources_objid = r->if_ref()->objid;
  out.resources_place = page.resources_place;
  // Streams the page already carries win over parsing again. They are copied here, so the moves
  // below leave `page` intact; with neither streams nor a document the list is empty.
  std::vector<std::vector<std::uint8_t>> contents =
      !page.contents.empty() ? page.contents
      : doc                  ? PDFPage::parse_contents(page.attrs, *doc)
                             : std::vector<std::vector<std::uint8_t>>{};
  for (auto& c : contents) out.contents.push_back(PdfBytes::from_vector(std::move(c)));
  return out;
}

}  // namespace quarnel
