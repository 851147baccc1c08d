// Glyph widths by character id. A "W" array can name every 32-bit id in one range, so widths
// are kept as disjoint ranges of ids, never expanded one id at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "model/object.hpp"

namespace quarnel {

class WidthMap {
 public:
  struct Range {
    std::uint32_t first;
    std::uint32_t last;  // inclusive
    double width;
  };

  // Gives every id from `first` to `last` (inclusive) the width, replacing earlier widths of
  // those ids. Nothing when first > last.
  void assign(std::uint32_t first, std::uint32_t last, double width);
  void set(std::uint32_t id, double width) { assign(id, id, width); }

  std::optional<double> find(std::uint32_t id) const;
  // Multiplies every stored width by `factor`.
  void scale(double factor) {
    for (auto& [first, v] : ranges_) v.width *= factor;
  }
  bool empty() const { return ranges_.empty(); }
  // Number of ids that have a width (up to 2^32).
  std::uint64_t id_count() const;
  // Calls f(Range) for every stored range in ascending id order.
  template <typename F>
  void for_each_range(F&& f) const {
    for (const auto& [first, v] : ranges_) f(Range{first, v.last, v.width});
  }

 private:
  struct Value {
    std::uint32_t last;
    double width;
  };
  std::map<std::uint32_t, Value> ranges_;  // keyed by first id; ranges never overlap
};

// Resolves an indirect reference met in a width array; nothing when it cannot.
using WidthRefResolver = std::function<std::optional<PDFObject>(const PDFObjRef&)>;

// The widths of a CID font's "W" array: "c [w1 w2 ...]" and "c_first c_last w" entries, read
// left to right. An empty resolver leaves references unread.
WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver = {});

}  // namespace quarnel
