#include "font/font_encoding_cache.hpp"

namespace quarnel {

std::shared_ptr<const EncodingTable> FontEncodingCache::get_or_build(
    std::uint32_t objid, const PDFObject& encoding, EncodingFontKind kind,
    const ObjectResolver& resolve) {
  const std::uint64_t key =
      (std::uint64_t{objid} << 1) | (kind == EncodingFontKind::Type3 ? 1 : 0);
  {
    std::lock_guard lock(mu_);
    if (auto it = tables_.find(key); it != tables_.end()) return it->second;
  }
  std::optional<EncodingTable> built = build_font_encoding(encoding, kind, resolve);
  if (!built) return nullptr;
  auto shared = std::make_shared<const EncodingTable>(std::move(*built));
  std::lock_guard lock(mu_);
  tables_.insert_or_assign(key, shared);
  return shared;
}

std::size_t FontEncodingCache::size() const {
  std::lock_guard lock(mu_);
  return tables_.size();
}

}  // namespace quarnel
