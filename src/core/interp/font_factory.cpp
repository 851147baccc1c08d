#include "interp/font_factory.hpp"

#include "font/font_loader.hpp"

namespace quarnel {

FontFactory document_font_factory() {
  return [](std::string_view name, const PDFObject& value, const ContentDocument* doc,
            const std::optional<SourceKey>&) -> std::shared_ptr<const PDFCIDFont> {
    return load_font(name, value, doc ? doc->font_source() : nullptr);
  };
}

}  // namespace quarnel
