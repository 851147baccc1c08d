#include "api/shared_fonts.hpp"

#include "interp/font_factory.hpp"

namespace quarnel {

FontFactory SharedFonts::factory() {
  return [this, build = document_font_factory()](
             std::string_view name, const PDFObject& value, const ContentDocument* doc,
             const std::optional<SourceKey>& place) -> std::shared_ptr<const PDFCIDFont> {
    std::optional<SourceKey> at = place;
    if (const PDFObjRef* r = value.if_ref()) at = SourceKey::object(r->objid);
    if (!at || !doc) return build(name, value, doc, place);
    SourceKey key = at->key(name);
    {
      std::lock_guard lock(mu_);
      if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    }
    // Built outside the lock so that workers meeting different fonts do not wait on each
    // other; two workers building the same font build equal fonts, and the first one is kept.
    std::shared_ptr<const PDFCIDFont> font = build(name, value, doc, place);
    std::lock_guard lock(mu_);
    return fonts_.try_emplace(std::move(key), std::move(font)).first->second;
  };
}

std::size_t SharedFonts::size() const {
  std::lock_guard lock(mu_);
  return fonts_.size();
}

}  // namespace quarnel
