#include "font/width_map.hpp"

#include <cmath>
#include <vector>

namespace quarnel {

void WidthMap::assign(std::uint32_t first, std::uint32_t last, double width) {
  if (first > last) return;
  // Cut the ranges that overlap [first, last], keeping their parts outside it.
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.last >= first) it = prev;
  }
  while (it != ranges_.end() && it->first <= last) {
    const std::uint32_t r_first = it->first;
    const Value v = it->second;
    it = ranges_.erase(it);
    if (r_first < first) ranges_.emplace(r_first, Value{first - 1, v.width});
    if (v.last > last) {
      ranges_.emplace(last + 1, Value{v.last, v.width});
      break;
    }
  }
  ranges_.emplace(first, Value{last, width});
}

std::optional<double> WidthMap::find(std::uint32_t id) const {
  auto it = ranges_.upper_bound(id);
  if (it == ranges_.begin()) return std::nullopt;
  --it;
  if (it->second.last < id) return std::nullopt;
  return it->second.width;
}

std::uint64_t WidthMap::id_count() const {
  std::uint64_t n = 0;
  for (const auto& [first, v] : ranges_) n += std::uint64_t{v.last} - first + 1;
  return n;
}

namespace {

// A number as an id: cut toward zero, negative and NaN to 0, past the top to 2^32 - 1.
std::uint32_t to_id(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

void apply_array(const PDFArray& arr, std::uint32_t first, WidthMap& out) {
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (auto w = arr[i].number()) out.set(first + static_cast<std::uint32_t>(i), *w);
  }
}

}  // namespace

WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver) {
  WidthMap out;
  double pending[3];
  std::size_t npending = 0;
  for (const PDFObject& item : seq) {
    const PDFObject* obj = &item;
    std::optional<PDFObject> resolved;
    if (const PDFObjRef* ref = item.if_ref()) {
      if (resolver) resolved = resolver(*ref);
      if (!resolved) continue;  // an unresolved reference reads as null, which is ignored
      obj = &*resolved;
    }
    if (auto n = obj->number()) {
      pending[npending++] = *n;
      if (npending == 3) {
        out.assign(to_id(pending[0]), to_id(pending[1]), pending[2]);
        npending = 0;
      }
    } else if (const PDFArray* arr = obj->if_array()) {
      if (npending == 0) continue;
      apply_array(*arr, to_id(pending[npending - 1]), out);
      npending = 0;
    }
  }
  return out;
}

}  // namespace quarnel
