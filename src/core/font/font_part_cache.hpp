// The per-document cache of the parts of fonts, each read once from where it is written however
// many fonts or resource names use it (see utils/source_key.hpp for the keys):
// - width tables, by the place of the "W" or "Widths" array (its object when given by
//   reference, else the font object holding it and the way there), with what is read from it:
//   a composite font's table, or a simple font's from its first code;
// - the widths of array objects that "W" entries name by reference, by object, for the tables
//   of distinct fonts to share;
// - text maps parsed from a ToUnicode stream or from an embedded TrueType program, by the place
//   of the stream.
// What a font holds is found again as long as it is held; the most recently used parts beside
// it are kept up to limits::kMaxCachedFontPartBytes and kMaxRecentFontParts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "font/unicode_map.hpp"
#include "font/width_map.hpp"
#include "limits.hpp"
#include "utils/shared_cache.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

// What a width table is read as, for its key's variant: the table of a composite font's "W",
// or of a simple font's "Widths" from the code `first` on.
inline std::uint64_t composite_widths_variant() { return 1; }
inline std::uint64_t simple_widths_variant(std::uint32_t first) {
  return (std::uint64_t{2} << 32) | first;
}

class FontPartCache {
 public:
  explicit FontPartCache(std::uint64_t max_recent_bytes = limits::kMaxCachedFontPartBytes,
                         std::size_t max_recent_count = limits::kMaxRecentFontParts);

  // The width table for `key` (a place with its variant), read by `build` on a miss. No lock is
  // held while reading, so two threads may read the same part; both get one correct table.
  // Safe to call from any thread, as every member is.
  std::shared_ptr<const WidthMap> widths(const SourceKey& key,
                                         const std::function<WidthMap()>& build);

  // The widths of the array object `objid` (`items`, as resolved: an array), references to
  // numbers followed by `resolve`; nullptr when an item is no number. With `items` null, the run
  // only when it is at hand (made and still held), never made.
  std::shared_ptr<const std::vector<double>> numbers(std::uint32_t objid, const PDFObject* items,
                                                     const WidthRefResolver& resolve);

  // The object `ref` names in a width array, read through `resolve` by one worker at a time:
  // a worker asking while another reads it waits for that read, then finds the object in the
  // document's object cache, so that a large run of widths that the fonts of every page name
  // is parsed once, not by every worker that starts on a page at the same moment. `resolve`
  // must never come back here (the document's resolver does not).
  std::shared_ptr<const PDFObject> width_object(const PDFObjRef& ref,
                                                const WidthRefResolver& resolve);

  // The text map of the stream written at `place` (a ToUnicode map, or when `truetype` an
  // embedded TrueType program's), read by `build` on a miss; nullptr when it gives none.
  std::shared_ptr<const UnicodeMap> text_map(
      const SourceKey& place, bool truetype,
      const std::function<std::shared_ptr<const UnicodeMap>()>& build);

  // Tables, runs of numbers and text maps that can be found without reading them again.
  std::size_t size() const;
  // What the recently used parts the cache itself holds cost, about.
  std::uint64_t recent_bytes() const;

 private:
  SharedCache<SourceKey, WidthMap, SourceKeyHash> tables_;
  SharedCache<SourceKey, std::vector<double>, SourceKeyHash> numbers_;
  SharedCache<SourceKey, UnicodeMap, SourceKeyHash> text_maps_;
  // The objects width_object is reading now.
  std::mutex reading_mu_;
  std::condition_variable read_done_;
  std::unordered_set<std::uint32_t> reading_;
};

}  // namespace quarnel
