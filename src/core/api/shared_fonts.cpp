#include "api/shared_fonts.hpp"

#include <algorithm>
#include <utility>

#include "font/cid_font.hpp"
#include "interp/font_factory.hpp"

namespace quarnel {

SharedFonts::SharedFonts(std::uint64_t max_recent_bytes, std::size_t max_recent_count)
    : fonts_(MadeKind::Font, max_recent_bytes, max_recent_count, /*counted=*/false,
             /*page_held=*/true) {}

FontFactory SharedFonts::factory() {
  return [this, build = document_font_factory()](
             std::string_view name, const PDFObject& value, const ContentDocument* doc,
             const std::optional<SourceKey>& place) -> std::shared_ptr<const PDFCIDFont> {
    std::optional<SourceKey> at = place;
    if (const PDFObjRef* r = value.if_ref()) at = SourceKey::object(r->objid);
    if (!at || !doc) return build(name, value, doc, place);
    // Built outside the cache's lock, so that workers meeting different fonts do not wait on
    // each other; two workers building the same font build equal fonts, and one is kept.
    const auto make = [&] {
      decltype(fonts_)::Made made;
      made.value = build(name, value, doc, place);
      if (made.value) {
        // What other fonts share counts once in the set, however many fonts hold it.
        made.bytes = made.value->size_estimate();
        const auto parts = made.value->shared_parts();
        for (std::size_t i = 0; i < parts.size(); ++i) {
          made.parts[i] = {parts[i].id, parts[i].bytes};
          made.bytes -= std::min(made.bytes, parts[i].bytes);
        }
      }
      return made;
    };
    // A font that names itself is the same font under every resource name, so one object named
    // many times is built once. One that takes the name it is met under is kept once per name.
    std::shared_ptr<const PDFCIDFont> font =
        fonts_.get_or_make(at->with_variant(kUnderAnyName), make);
    if (!font || !font->named_by_resource() || font->fontname() == name) return font;
    return fonts_.get_or_make(at->key(name), make);
  };
}

PageFonts::PageFonts(const FontFactory* call) {
  factory_ = [this, call, own = call ? FontFactory() : document_font_factory()](
                 std::string_view name, const PDFObject& value, const ContentDocument* doc,
                 const std::optional<SourceKey>& place) -> std::shared_ptr<const PDFCIDFont> {
    std::shared_ptr<const PDFCIDFont> font = call ? (*call)(name, value, doc, place)
                                                   : own(name, value, doc, place);
    if (font) held_.push_back(font);
    return font;
  };
}

}  // namespace quarnel
