// SharedFonts: the fonts of one extraction call, each built once while it is in use and shared
// read-only by all of the call's workers and pages, instead of once per page (or twice, where
// tables probe a page for edges first). A font is keyed by where its value is written (its
// object when given by reference, else the object holding it in place and the way there). Its
// resource name is the font's name only where the font names none of its own (no BaseFont):
// such a font is also keyed by the name, so the same object under two names gives two fonts.
// A font with no such place (a dictionary made in memory) is built where it is met.
//
// What the call holds is what its pages in flight use, not every font the call met: a font is
// found again while any page holds it, and let go when the last one lets it go, beyond a small
// set of recently used fonts bounded in count and in bytes (what a font holds, each part it
// shares with other fonts of the set counted once), so that pages taking turns over the same
// fonts do not build them again one after the other; the fonts of the page just laid out stay
// held until the next page has ended (utils/page_hold.hpp). What a font is made of stays found through the document's
// part caches while any font holds it, so a font built again shares its parts with the first.
//
// Thread-safety: factory() may be called from any worker; built fonts are immutable. The cache
// lives as long as the call (or the page stream) that made it and must outlive its workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "interp/page_input.hpp"
#include "limits.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

class PDFCIDFont;

class SharedFonts {
 public:
  explicit SharedFonts(std::uint64_t max_recent_bytes = limits::kMaxRecentFontBytes,
                       std::size_t max_recent_count = limits::kMaxRecentFonts);
  SharedFonts(const SharedFonts&) = delete;
  SharedFonts& operator=(const SharedFonts&) = delete;

  // The document's font factory with this cache in front of it.
  FontFactory factory();
  // Fonts that can be found without building them: held by a page, or recent.
  std::size_t size() const { return fonts_.size(); }
  // Fonts the cache itself holds (the recent ones), and what they cost.
  std::size_t recent_count() const { return fonts_.recent_count(); }
  std::uint64_t recent_bytes() const { return fonts_.recent_bytes(); }

 private:
  // By the font's place, tagged kUnderAnyName; a font named by its resource name by its place
  // with that name a step past it (untagged, as places are). Each step is self-delimiting, and
  // the tag keeps a place that ends in a name apart from a place and name, so no two fonts share
  // a key. The font loader counts what it builds.
  static constexpr std::uint64_t kUnderAnyName = 0x616e792d6e616d65;  // "any-name"
  SharedCache<SourceKey, PDFCIDFont, SourceKeyHash> fonts_;
};

// Fonts one page holds from where it starts to where it ends, across the runs of its content
// (the probe for edges, then the collection): a factory in front of the call's that keeps what
// it hands out. Lives on the page's worker; not shared.
class PageFonts {
 public:
  // `call` (the call's factory, or null for the document's own) must outlive this.
  explicit PageFonts(const FontFactory* call);
  PageFonts(const PageFonts&) = delete;
  PageFonts& operator=(const PageFonts&) = delete;

  const FontFactory* factory() const { return &factory_; }

 private:
  std::vector<std::shared_ptr<const PDFCIDFont>> held_;
  FontFactory factory_;
};

}  // namespace quarnel
