/*
 * Encoding tables come from two caches, one feeding the other. A miss in the first runs
 * make_font_encoding, which calls back for the Differences table, and a miss in the second parses
 * that array and condenses it.
 */
#include "font/font_encoding_cache.hpp"

#include <string>

#include "limits.hpp"
#include "model/object_place.hpp"

namespace quarnel {

FontEncodingCache::FontEncodingCache()
    : tables_(MadeKind::Encoding, limits::kMaxCachedFontPartBytes, limits::kMaxRecentFontParts,
              /*counted=*/true, /*page_held=*/true),
      differences_(MadeKind::Differences, limits::kMaxCachedFontPartBytes,
                   limits::kMaxRecentFontParts, /*counted=*/true, /*page_held=*/true) {}

std::shared_ptr<const EncodingTable> FontEncodingCache::get_or_build(
    const SourceKey& place, const PDFObject& encoding, EncodingFontKind kind,
    const ObjectResolver& resolve) {
  // Only Type 3 applies numbered names: g200 at code 200, if all names fit, reads as È.
  const SourceKey key = place.with_variant(kind == EncodingFontKind::Type3 ? 1 : 0);
  return tables_.get_or_make(key, [&] {
    // Keyed from `place` without the variant, so both font kinds share one Differences table.
    const DifferencesSource diffs = [&](const PDFObject& d) {
      return differences(*place_of(place, "Differences", d), d, resolve);
    };
    decltype(tables_)::Made made;
    made.value = make_font_encoding(encoding, kind, resolve, diffs);
    // The base table is not counted, being shared by the whole process.
    if (made.value) made.bytes = made.value->size_estimate();
    return made;
  });
}

std::shared_ptr<const DifferencesTable> FontEncodingCache::differences(
    const SourceKey& place, const PDFObject& value, const ObjectResolver& resolve) {
  return differences_.get_or_make(place, [&] {
    decltype(differences_)::Made made;
    if (auto parsed = parse_encoding_differences(value, resolve)) {
      auto table = std::make_shared<const DifferencesTable>(differences_table(*parsed));
      // Measured before the move below, which leaves `table` null.
      made.bytes = table->size_estimate();
      made.value = std::move(table);
    }
    return made;
  });
}

}  // namespace quarnel
