// Glyph widths by character id. A "W" array can name every 32-bit id in one range, so widths
// are kept as disjoint ranges of ids, never expanded one id at a time; and the widths of one
// array object named by many entries or fonts are kept once, as a shared run of numbers that
// each range reads from.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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
  // Gives the ids from `first` on the widths of `run` in turn (ids wrap at 32 bits), replacing
  // earlier widths of those ids; the run is shared, not copied.
  void assign_run(std::uint32_t first, std::shared_ptr<const std::vector<double>> run);
  // The same with a run made for this table alone, which own_run_bytes() then counts.
  void assign_own_run(std::uint32_t first, std::shared_ptr<const std::vector<double>> run);

  std::optional<double> find(std::uint32_t id) const;
  // f(id, width) for every id below `end` that has a width, in order: what find gives each, in
  // one pass over the ranges.
  template <typename F>
  void for_each_below(std::uint32_t end, F&& f) const {
    for (auto it = ranges_.begin(); it != ranges_.end() && it->first < end; ++it) {
      const Value& v = it->second;
      const std::uint32_t stop = v.last < end ? v.last + 1 : end;
      for (std::uint32_t id = it->first; id < stop; ++id)
        f(id, v.run ? (*v.run)[v.offset + (id - it->first)] : v.width);
    }
  }
  bool empty() const { return ranges_.empty(); }
  // Number of stored ranges: what the map costs.
  std::size_t range_count() const { return ranges_.size(); }
  // Bytes of the runs made for this table alone (a run shared with other tables is not).
  std::uint64_t own_run_bytes() const { return own_run_bytes_; }
  // About what the table holds, in bytes, with the runs it reads from (a run shared with other
  // tables counted in full: the estimate never falls short).
  std::uint64_t size_estimate() const;
  // Number of ids that have a width (up to 2^32).
  std::uint64_t id_count() const;
  // Calls f(Range) for every stored range in ascending id order (an id at a time where the
  // widths come from a run).
  template <typename F>
  void for_each_range(F&& f) const {
    for (const auto& [first, v] : ranges_) {
      if (!v.run) {
        f(Range{first, v.last, v.width});
        continue;
      }
      for (std::uint64_t id = first; id <= v.last; ++id)
        f(Range{static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id),
                (*v.run)[v.offset + (id - first)]});
    }
  }

 private:
  struct Value {
    std::uint32_t last;
    double width;  // of every id, unless `run` gives them
    // The width of id i is (*run)[offset + i - first].
    std::shared_ptr<const std::vector<double>> run;
    std::size_t offset = 0;
  };
  void assign_value(std::uint32_t first, Value value);
  std::uint64_t measure() const;
  std::map<std::uint32_t, Value> ranges_;  // keyed by first id; ranges never overlap
  std::uint64_t own_run_bytes_ = 0;
  // size_estimate() once measured (0: not yet), so that the many fonts sharing one table, each
  // measured as it is kept, do not walk its ranges again: a table of 65,535 ranges named by
  // 4,000 fonts cost a quarter of a billion steps. A copy or a change measures again.
  struct MeasuredSize {
    mutable std::atomic<std::uint64_t> bytes{0};
    MeasuredSize() = default;
    MeasuredSize(const MeasuredSize&) {}
    MeasuredSize& operator=(const MeasuredSize&) {
      bytes.store(0, std::memory_order_relaxed);
      return *this;
    }
  };
  MeasuredSize measured_;
};

// The numbers of the array object `objid` (`items`, as resolved: an array) as one shared run of
// widths; nullptr when its widths are to be read one by one (an item is no number). With `items`
// null, the run only when it is at hand without reading the array.
using WidthRunSource = std::function<std::shared_ptr<const std::vector<double>>(
    std::uint32_t objid, const PDFObject* items)>;

// Resolves an indirect reference met in a width array (a document's resolver, which hands out
// the object it holds, never a copy); nullptr when it cannot.
using WidthRefResolver = std::function<std::shared_ptr<const PDFObject>(const PDFObjRef&)>;

// The widths of a CID font's "W" array: "c [w1 w2 ...]" and "c_first c_last w" entries, read
// left to right; references to numbers and to arrays are read where they lead. An empty
// resolver leaves references unread; an unread reference reads as null, which is passed over.
// The arrays given by reference are read up to limits::kMaxWidthItemsByReference items in all:
// an entry whose array is past that is dropped whole, its start code with it, so its ids keep
// the default width and no number before it pairs with one after it.
// `runs`, when given, hands out the widths of an array given by reference as a shared run.
WidthMap get_widths(std::span<const PDFObject> seq, const WidthRefResolver& resolver = {},
                    const WidthRunSource& runs = {});
// The same for the array `w`, read as numbers where the parser kept it so; nothing for a value
// that is no array.
WidthMap get_widths(const PDFObject& w, const WidthRefResolver& resolver = {},
                    const WidthRunSource& runs = {});

// The items of `items` as widths, references to numbers followed; nothing when one is no number.
std::optional<std::vector<double>> width_numbers(const PDFArray& items,
                                                 const WidthRefResolver& resolver = {});
// The same for the array `items`; an array kept as numbers gives its own numbers, shared.
std::shared_ptr<const std::vector<double>> width_run(const PDFObject& items,
                                                     const WidthRefResolver& resolver = {});

// The widths of a simple font's "Widths" array: item i gives the code `first_char` + i (wrapping
// at 32 bits, so that a negative FirstChar reaches code 0 further on), read for the codes a simple
// font can show (0 to 255) whatever LastChar says; references to numbers followed by `resolver`.
WidthMap get_simple_widths(const PDFArray& widths, std::int64_t first_char,
                           const WidthRefResolver& resolver = {});
// The same for the array `widths`, read as numbers where the parser kept it so; nothing for a
// value that is no array.
WidthMap get_simple_widths(const PDFObject& widths, std::int64_t first_char,
                           const WidthRefResolver& resolver = {});

}  // namespace quarnel
