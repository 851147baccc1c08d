// Plane: an index of items that carry boxes, answering which live items strictly overlap a
// rectangle. Items keep their insertion index for life. The first non-empty bulk load goes into
// a packed static tree; everything added later goes into a dynamic R*-tree. Removal only marks
// an item dead (and drops its dynamic-tree entry). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "utils/geometry.hpp"
#include "utils/packed_rtree.hpp"
#include "utils/rstar_tree.hpp"

namespace quarnel {

// The box of an item: `item.bbox()` unless an overload for the item type says otherwise.
template <typename T>
Rect plane_bbox(const T& item) {
  return item.bbox();
}

// Item of the text-box grouping: a box and the grouping's element index.
struct PlaneElem {
  Rect bbox;
  std::size_t idx = 0;
  friend bool operator==(const PlaneElem&, const PlaneElem&) = default;
};
inline Rect plane_bbox(const PlaneElem& e) {
  return e.bbox;
}

// Strict overlap: sharing an edge or a corner is not overlapping; NaN never excludes.
constexpr bool plane_overlaps(const Rect& q, const Rect& h) {
  return !(q.x0 >= h.x1 || h.x0 >= q.x1 || q.y0 >= h.y1 || h.y0 >= q.y1);
}

template <typename T>
class Plane {
 public:
  std::size_t size() const { return seq_.size(); }
  std::size_t alive_count() const { return alive_count_; }
  std::size_t static_count() const { return static_count_; }
  bool has_static_tree() const { return has_static_; }
  const T& at(std::size_t i) const { return seq_[i]; }

  void extend(std::span<const T> items) {
    if (items.empty()) return;
    const bool bulk = seq_.empty() && !has_static_ && dynamic_.empty();
    const std::size_t first = seq_.size();
    for (const T& it : items) push(it);
    if (bulk) {
      static_tree_ = PackedRTree(std::span<const Rect>(bboxes_));
      has_static_ = true;
      static_count_ = items.size();
      static_stack_.reserve(static_tree_.node_count());
      static_live_.assign(static_tree_.entry_count(), 0);
      for (std::size_t i = 0; i < static_count_; ++i)
        for (std::size_t e = static_tree_.entry_of_item(i); e != PackedRTree::kNoEntry;
             e = static_tree_.parent_of(e))
          ++static_live_[e];
    } else {
      for (std::size_t i = first; i < seq_.size(); ++i) dynamic_.insert(i, bboxes_[i]);
    }
  }

  void add(const T& item) {
    push(item);
    dynamic_.insert(seq_.size() - 1, bboxes_.back());
  }

  std::vector<std::pair<std::size_t, const T*>> find_with_indices(const Rect& q) const {
    std::vector<std::pair<std::size_t, const T*>> out;
    out.reserve(16);
    if (has_static_) {
      std::vector<std::size_t> stack;
      static_tree_.search(q, stack, [&](std::size_t i) {
        if (live_match(i, q)) out.emplace_back(i, &seq_[i]);
        return false;
      });
    }
    std::vector<std::size_t> ids;
    dynamic_.find(q, ids);
    for (std::size_t i : ids)
      if (i < seq_.size() && alive_[i] && plane_overlaps(q, bboxes_[i]))
        out.emplace_back(i, &seq_[i]);
    return out;
  }

  std::vector<const T*> find(const Rect& q) const {
    std::vector<const T*> out;
    for (auto& [i, p] : find_with_indices(q)) out.push_back(p);
    return out;
  }

  // True as soon as one live item strictly overlapping q satisfies pred. Allocation-free over
  // the static part (the search stack is kept with the index).
  template <typename Pred>
  bool any_with_indices(const Rect& q, Pred&& pred) {
    if (has_static_ && static_tree_.item_count() > 0) {
      // Subtrees whose items are all removed are not entered.
      const bool hit = static_tree_.search(
          q, static_stack_, [&](std::size_t i) { return live_match(i, q) && pred(seq_[i]); },
          [&](std::size_t entry) { return static_live_[entry] == 0; });
      if (hit) return true;
    }
    return dynamic_.any(q, [&](std::size_t i) {
      return i < seq_.size() && alive_[i] && plane_overlaps(q, bboxes_[i]) && pred(seq_[i]);
    });
  }

  // Marks the first live item equal to `item` dead. True when one was found: the item is gone
  // from every query even if its dynamic-tree entry could not be located (a NaN box).
  bool remove(const T& item) {
    for (std::size_t i = 0; i < seq_.size(); ++i) {
      if (!alive_[i] || !(seq_[i] == item)) continue;
      remove_at(i);
      return true;
    }
    return false;
  }

  // Marks the item of insertion index i dead (nothing when it already is).
  void remove_at(std::size_t i) {
    if (i >= seq_.size() || !alive_[i]) return;
    alive_[i] = false;
    if (alive_count_ > 0) --alive_count_;
    if (i >= static_count_) {
      dynamic_.remove(i, bboxes_[i]);
      return;
    }
    for (std::size_t e = static_tree_.entry_of_item(i); e != PackedRTree::kNoEntry;
         e = static_tree_.parent_of(e))
      --static_live_[e];
  }

 private:
  void push(const T& item) {
    seq_.push_back(item);
    bboxes_.push_back(plane_bbox(item));
    alive_.push_back(true);
    ++alive_count_;
  }
  bool live_match(std::size_t i, const Rect& q) const {
    return i < static_count_ && alive_[i] && plane_overlaps(q, bboxes_[i]);
  }

  std::vector<T> seq_;
  std::vector<Rect> bboxes_;
  std::vector<bool> alive_;
  std::size_t alive_count_ = 0;
  bool has_static_ = false;
  PackedRTree static_tree_;
  std::size_t static_count_ = 0;
  RStarTree dynamic_;
  std::vector<std::size_t> static_stack_;
  std::vector<std::uint32_t> static_live_;  // per static-tree entry: live items below it
};

}  // namespace quarnel
