#include "font/width_map.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "limits.hpp"

namespace quarnel {

void WidthMap::assign(std::uint32_t first, std::uint32_t last, double width) {
  if (first > last) return;
  assign_value(first, Value{last, width, nullptr, 0});
}

void WidthMap::assign_run(std::uint32_t first, std::shared_ptr<const std::vector<double>> run) {
  if (!run || run->empty()) return;
  const std::uint64_t end = std::uint64_t{first} + run->size() - 1;
  constexpr std::uint64_t kTop = 0xFFFFFFFFu;
  if (end > kTop) {
    // The ids past the top wrap to 0, as they do one at a time.
    assign_value(0, Value{static_cast<std::uint32_t>(end - kTop - 1), 0, run,
                          static_cast<std::size_t>(kTop + 1 - first)});
  }
  assign_value(first, Value{static_cast<std::uint32_t>(std::min(end, kTop)), 0, std::move(run), 0});
}

void WidthMap::assign_own_run(std::uint32_t first, std::shared_ptr<const std::vector<double>> run) {
  if (!run) return;
  own_run_bytes_ += run->size() * sizeof(double);
  assign_run(first, std::move(run));
}

void WidthMap::assign_value(std::uint32_t first, Value value) {
  measured_.bytes.store(0, std::memory_order_relaxed);
  const std::uint32_t last = value.last;
  // Cut the ranges that overlap [first, last], keeping their parts outside it.
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    if (prev->second.last >= first) it = prev;
  }
  while (it != ranges_.end() && it->first <= last) {
    const std::uint32_t r_first = it->first;
    Value v = std::move(it->second);
    it = ranges_.erase(it);
    if (r_first < first) ranges_.emplace(r_first, Value{first - 1, v.width, v.run, v.offset});
    if (v.last > last) {
      v.offset += v.run ? std::size_t{last} + 1 - r_first : 0;
      ranges_.emplace(last + 1, std::move(v));
      break;
    }
  }
  ranges_.emplace(first, std::move(value));
}

std::optional<double> WidthMap::find(std::uint32_t id) const {
  auto it = ranges_.upper_bound(id);
  if (it == ranges_.begin()) return std::nullopt;
  --it;
  if (it->second.last < id) return std::nullopt;
  if (it->second.run) return (*it->second.run)[it->second.offset + (id - it->first)];
  return it->second.width;
}

std::uint64_t WidthMap::size_estimate() const {
  // A table shared between threads is no longer changed, so any thread may measure it: all
  // find the same figure.
  std::uint64_t bytes = measured_.bytes.load(std::memory_order_relaxed);
  if (bytes == 0) {
    bytes = measure();
    measured_.bytes.store(bytes, std::memory_order_relaxed);
  }
  return bytes;
}

std::uint64_t WidthMap::measure() const {
  // About what one stored range costs (a node of the map).
  constexpr std::uint64_t kRangeBytes = 96;
  std::uint64_t bytes = (ranges_.size() + 1) * kRangeBytes;
  // Ranges cut from one run follow one another: each run is counted where it starts again.
  const std::vector<double>* last_run = nullptr;
  for (const auto& [first, v] : ranges_) {
    if (v.run && v.run.get() != last_run) bytes += v.run->size() * sizeof(double);
    last_run = v.run.get();
  }
  return bytes;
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

// What `item` leads to through its chain of references, the objects on the way kept in `hold`;
// nullptr when a link cannot be read.
const PDFObject* followed(const PDFObject& item, const WidthRefResolver& resolver,
                          std::shared_ptr<const PDFObject>& hold) {
  const PDFObject* obj = &item;
  for (std::size_t depth = 0; obj->if_ref() != nullptr; ++depth) {
    if (!resolver || depth >= limits::kMaxResolveDepth) return nullptr;
    hold = resolver(*obj->if_ref());
    if (!hold) return nullptr;
    obj = hold.get();
  }
  return obj;
}

// The number `item` is or leads to.
std::optional<double> number_of(const PDFObject& item, const WidthRefResolver& resolver) {
  if (item.if_ref() == nullptr) return item.number();
  std::shared_ptr<const PDFObject> hold;
  const PDFObject* obj = followed(item, resolver, hold);
  return obj != nullptr ? obj->number() : std::nullopt;
}

// Items from which an array of widths written in place is kept as one run of its own.
constexpr std::size_t kMinOwnRunItems = 64;

void apply_array(const PDFArray& arr, std::uint32_t first, const WidthRefResolver& resolver,
                 WidthMap& out) {
  // A long array of numbers costs 8 bytes an id as one run, where a range for each id costs
  // ten times that (2,000,000 widths: 160 MB).
  if (arr.size() >= kMinOwnRunItems) {
    if (auto numbers = width_numbers(arr, resolver)) {
      out.assign_own_run(first, std::make_shared<const std::vector<double>>(std::move(*numbers)));
      return;
    }
  }
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (auto w = number_of(arr[i], resolver)) out.set(first + static_cast<std::uint32_t>(i), *w);
  }
}

// The numbers the parser kept of an array, as a run of widths that shares them.
std::shared_ptr<const std::vector<double>> shared_run(const PDFObject& arr) {
  std::shared_ptr<const PDFNumbers> numbers = arr.shared_numbers();
  const std::vector<double>* values = &numbers->values();
  return {std::move(numbers), values};
}

// apply_array for an array kept as numbers: every item is a number.
void apply_numbers(const PDFObject& arr, std::uint32_t first, WidthMap& out) {
  const PDFNumbers& numbers = *arr.if_numbers();
  if (numbers.size() >= kMinOwnRunItems) {
    out.assign_own_run(first, shared_run(arr));
    return;
  }
  for (std::size_t i = 0; i < numbers.size(); ++i)
    out.set(first + static_cast<std::uint32_t>(i), numbers[i]);
}

// Items of an array, whichever way it is kept.
std::size_t array_size(const PDFObject& arr) {
  if (const PDFNumbers* numbers = arr.if_numbers()) return numbers->size();
  return arr.if_array()->size();
}

}  // namespace

std::shared_ptr<const std::vector<double>> width_run(const PDFObject& items,
                                                     const WidthRefResolver& resolver) {
  if (items.if_numbers() != nullptr) return shared_run(items);
  const PDFArray* arr = items.if_array();
  if (arr == nullptr) return nullptr;
  auto read = width_numbers(*arr, resolver);
  if (!read) return nullptr;
  return std::make_shared<const std::vector<double>>(std::move(*read));
}

std::optional<std::vector<double>> width_numbers(const PDFArray& items,
                                                 const WidthRefResolver& resolver) {
  std::vector<double> out;
  out.reserve(items.size());
  for (const PDFObject& item : items) {
    const std::optional<double> w = number_of(item, resolver);
    if (!w) return std::nullopt;
    out.push_back(*w);
  }
  return out;
}

WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver,
                    const WidthRunSource& runs) {
  WidthMap out;
  double pending[3];
  std::size_t npending = 0;
  std::uint64_t budget = limits::kMaxWidthItemsByReference;
  for (const PDFObject& item : seq) {
    if (runs && npending > 0 && item.if_ref() != nullptr) {
      // A run at hand is taken without reading its array again: the array may have left the
      // document's object cache, and parsing it again for each font would cost its numbers
      // once a font. A run holds exactly the array's items, so the budget reads the same.
      if (auto run = runs(item.if_ref()->objid, nullptr)) {
        const std::uint32_t start = to_id(pending[npending - 1]);
        npending = 0;
        if (run->size() > budget) continue;
        budget -= run->size();
        out.assign_run(start, std::move(run));
        continue;
      }
    }
    std::shared_ptr<const PDFObject> hold;
    const PDFObject* obj = followed(item, resolver, hold);
    if (obj == nullptr) continue;  // an unresolved reference reads as null, which is ignored
    if (auto n = obj->number()) {
      pending[npending++] = *n;
      if (npending == 3) {
        out.assign(to_id(pending[0]), to_id(pending[1]), pending[2]);
        npending = 0;
      }
    } else if (obj->type() == PDFObject::Type::Array) {
      const std::size_t size = array_size(*obj);
      if (item.if_ref() != nullptr) {
        // One array may be named by every entry: what it gives is bounded by the items read,
        // not by the bytes of the names.
        if (size > budget) {
          npending = 0;
          continue;
        }
        budget -= size;
      }
      if (npending == 0) continue;
      const std::uint32_t start = to_id(pending[npending - 1]);
      npending = 0;
      if (item.if_ref() != nullptr && runs) {
        if (auto run = runs(item.if_ref()->objid, obj)) {
          out.assign_run(start, std::move(run));
          continue;
        }
      }
      if (obj->if_numbers() != nullptr) {
        apply_numbers(*obj, start, out);
      } else {
        apply_array(*obj->if_array(), start, resolver, out);
      }
    }
  }
  return out;
}

WidthMap get_widths(const PDFObject& w, const WidthRefResolver& resolver,
                    const WidthRunSource& runs) {
  const PDFNumbers* numbers = w.if_numbers();
  if (numbers == nullptr) {
    const PDFArray* arr = w.if_array();
    return arr != nullptr ? get_widths(*arr, resolver, runs) : WidthMap();
  }
  // Numbers alone: "c_first c_last w" entries, read as get_widths reads them one by one.
  WidthMap out;
  const std::size_t whole = numbers->size() - numbers->size() % 3;
  for (std::size_t i = 0; i < whole; i += 3)
    out.assign(to_id((*numbers)[i]), to_id((*numbers)[i + 1]), (*numbers)[i + 2]);
  return out;
}

namespace {

// The widths of the codes a simple font can show, item i of `widths` (`size` items) giving the
// code `first_char` + i.
template <typename Width>
WidthMap simple_widths(std::size_t size, std::int64_t first_char, Width width) {
  constexpr std::uint64_t kCodes = 256;
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
  const auto first = static_cast<std::uint32_t>(first_char);  // the low 32 bits, as ids wrap
  // The item that gives code 0 when the first code is past 255; the codes from `first` else.
  const std::uint64_t begin = first < kCodes ? 0 : kWrap - first;
  const std::uint64_t end = first < kCodes ? kCodes - first : begin + kCodes;
  WidthMap out;
  for (std::uint64_t i = begin; i < std::min<std::uint64_t>(end, size); ++i) {
    if (auto w = width(static_cast<std::size_t>(i)))
      out.set(static_cast<std::uint32_t>(first + i), *w);
  }
  return out;
}

}  // namespace

WidthMap get_simple_widths(const PDFArray& widths, std::int64_t first_char,
                           const WidthRefResolver& resolver) {
  return simple_widths(widths.size(), first_char,
                       [&](std::size_t i) { return number_of(widths[i], resolver); });
}

WidthMap get_simple_widths(const PDFObject& widths, std::int64_t first_char,
                           const WidthRefResolver& resolver) {
  if (const PDFNumbers* numbers = widths.if_numbers()) {
    return simple_widths(numbers->size(), first_char,
                         [&](std::size_t i) { return std::optional<double>((*numbers)[i]); });
  }
  const PDFArray* arr = widths.if_array();
  return arr != nullptr ? get_simple_widths(*arr, first_char, resolver) : WidthMap();
}

}  // namespace quarnel
