#include "interp/font_factory.hpp"

#include "font/font_loader.hpp"

namespace quarnel {

FontFactory document_font_factory() {
  return [](std::string_view name, const PDFObject& value, const ContentDocument* doc,
            const std::optional<SourceKey>& place) -> std::shared_ptr<const PDFCIDFont> {
    // Without a document no reference is followed, so nothing is shared by its place.
    if (!doc) return load_font(name, value, nullptr);
    return load_font(name, value, doc->font_source(), place);
  };
}

}  // namespace quarnel
