// The per-document cache of the parts of fonts read from one object, so that a value named from
// many places (by many fonts, or one font by many resource names) is read once, not once a use:
// - width tables, keyed by where a table is read from: the object number of a "W" or "Widths"
//   array given by reference, or of the object whose dictionary holds the array in place, with
//   the way to that dictionary inside it; a simple font's key also holds the codes it reads
//   (FirstChar and how many items);
// - the widths of array objects that "W" entries name by reference, by object number, for the
//   tables of distinct fonts to share;
// - text maps parsed from a ToUnicode stream or from an embedded TrueType program, by the
//   number of the stream object.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "font/unicode_map.hpp"
#include "font/width_map.hpp"

namespace quarnel {

struct FontWidthsKey {
  // Which array, and where it stands in the object `objid`.
  enum class Source : std::uint8_t {
    WObject,               // "W" given by reference: the object is the array
    WidthsObject,          // "Widths" given by reference
    WInDict,               // "W" in place in the font dictionary that is the object
    WidthsInDict,          // "Widths" in place in the font dictionary that is the object
    WInArrayItem,          // "W" in place in the first item of the array that is the object
    WidthsInArrayItem,     //   (a Type0 font's DescendantFonts given by reference)
    WInDescendant,         // "W" in place in the first descendant written in place in the
    WidthsInDescendant,    //   DescendantFonts of the Type0 font dictionary that is the object
  };
  std::uint32_t objid = 0;
  Source source = Source::WObject;
  std::uint32_t first = 0;  // "Widths": the code of its first item
  std::uint32_t count = 0;  // "Widths": how many of its items are read
  friend auto operator<=>(const FontWidthsKey&, const FontWidthsKey&) = default;
};

class FontPartCache {
 public:
  // The width table for `key`, read by `build` on a miss. The lock is held only for the lookup
  // and the insertion, never while reading, so two threads may read the same part; both get a
  // correct one. Safe to call from any thread, as every member is.
  std::shared_ptr<const WidthMap> widths(const FontWidthsKey& key,
                                         const std::function<WidthMap()>& build);

  // The widths of the array object `objid` (`items`, as resolved), references to numbers
  // followed by `resolve`; nullptr when an item is no number. Safe to call from any thread.
  std::shared_ptr<const std::vector<double>> numbers(std::uint32_t objid, const PDFArray& items,
                                                     const WidthRefResolver& resolve);

  // The text map of the stream object `objid` (a ToUnicode map, or when `truetype` an embedded
  // TrueType program's), read by `build` on a miss; nullptr when it gives none.
  std::shared_ptr<const UnicodeMap> text_map(
      std::uint32_t objid, bool truetype,
      const std::function<std::shared_ptr<const UnicodeMap>()>& build);

  // Tables, runs of numbers and text maps held.
  std::size_t size() const;

 private:
  // Inserts under the lock, starting the cache again when it would pass its bound.
  template <typename Map, typename Key, typename Value>
  Value keep(Map& map, const Key& key, Value value, std::uint64_t bytes);

  mutable std::mutex mu_;
  std::map<FontWidthsKey, std::shared_ptr<const WidthMap>> tables_;
  std::map<std::uint32_t, std::shared_ptr<const std::vector<double>>> numbers_;
  // Keyed by (objid << 1) | truetype.
  std::map<std::uint64_t, std::shared_ptr<const UnicodeMap>> text_maps_;
  // What the held tables, runs and maps cost, about; bounded by limits::kMaxCachedFontPartBytes.
  std::uint64_t bytes_ = 0;
};

}  // namespace quarnel
