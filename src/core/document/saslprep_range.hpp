// A closed range of Unicode code points, the unit of the stringprep tables.
#pragma once

#include <algorithm>
#include <span>

namespace quarnel {

struct CodeRange {
  char32_t lo;
  char32_t hi;
};

// Whether `c` lies in one of the sorted, disjoint ranges (binary search).
inline bool in_ranges(std::span<const CodeRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  return it != ranges.begin() && c <= std::prev(it)->hi;
}

}  // namespace quarnel
