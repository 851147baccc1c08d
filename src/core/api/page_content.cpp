/*
 * Adapts an opened document to what the page interpreter asks of it. Failed lookups and decodes
 * turn into a null pointer or nullopt here, so the error's details go no further than this layer.
 * The font factory travels inside the interpreter options and carries the encoding cache with it,
 * while content_page separately prepares the page's geometry, resources and decoded streams.
 */
#include "api/page_content.hpp"

#include <utility>

#include "font/cid_font.hpp"

namespace quarnel {

DocumentPageSource::DocumentPageSource(std::shared_ptr<const PDFDocument> doc)
    : doc_(std::move(doc)), encodings_(std::make_shared<FontEncodingCache>()) {}

std::shared_ptr<const PDFObject> DocumentPageSource::resolve(const PDFObjRef& ref) const {
  auto r = doc_->resolve_internal_shared(PDFObject::make_ref(ref));
  if (!r) return nullptr;
  return *r;
}

std::optional<std::vector<std::uint8_t>> DocumentPageSource::decode_stream(
    const PDFStream& stream) const {
  auto r = doc_->decode_stream(stream);
  if (!r) return std::nullopt;
  return std::move(*r);
}

FontFactory DocumentPageSource::font_factory() const {
  // The lambda holds its own reference to the cache, not to this object, so a factory stays usable
  // after the source is destroyed.
  std::shared_ptr<FontEncodingCache> cache = encodings_;
  return [cache](FontRequest& req, const ContentDocument*) -> std::shared_ptr<const PDFCIDFont> {
    std::shared_ptr<const EncodingTable> table;
    // The object id is the cache key. Without one, or without an Encoding entry in the spec, the
    // table stays null and the font is built with that.
    if (req.encoding_objid) {
      if (const PDFObject* enc = req.spec.get("Encoding")) {
        table = cache->get_or_build(*req.encoding_objid, *enc);
      }
    }
    FontDataSource ttf;
    if (req.ttf) {
      // Borrows the request's bytes, so the callback may run only while req is alive; each run
      // makes a fresh copy.
      const std::vector<std::uint8_t>* data = &*req.ttf;
      ttf = [data]() -> std::optional<PdfBytes> { return PdfBytes::copy_of(*data); };
    }
    std::optional<std::span<const std::uint8_t>> tounicode;
    if (req.tounicode) tounicode = std::span<const std::uint8_t>(*req.tounicode);
    return std::make_shared<const PDFCIDFont>(PDFCIDFont::new_with_ttf_and_cid2unicode(
        req.spec, tounicode, ttf, req.is_type0, req.resource_name, std::move(table)));
  };
}

InterpreterOptions DocumentPageSource::interpreter_options(bool debug_xobj) const {
  InterpreterOptions o;
  o.debug_xobj = debug_xobj;
  o.font_factory = font_factory();
  return o;
}

ContentPage content_page(const PDFPage& page, const PDFDocument& doc) {
  ContentPage out;
  out.pageid = page.pageid;
  // A page without a mediabox leaves the output's default in place.
  if (page.mediabox) {
    const PageBox& b = *page.mediabox;
    out.mediabox = Rect{b[0], b[1], b[2], b[3]};
  }
  out.rotate = page.rotate;
  out.user_unit = page.user_unit;
  out.resources = page.resources;
  for (auto& c : PDFPage::get_contents(page, doc)) out.contents.push_back(PdfBytes::from_vector(std::move(c)));
  return out;
}

}  // namespace quarnel
