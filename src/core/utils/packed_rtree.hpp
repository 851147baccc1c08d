// A static packed R-tree: items bulk-loaded once in Hilbert-curve order of their box centres,
// nodes of 16 children, levels stored one after another (leaves first). Searching needs no
// allocation beyond a caller-owned stack, which a hot loop can reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "utils/geometry.hpp"

namespace quarnel {

class PackedRTree {
 public:
  static constexpr std::size_t kNodeSize = 16;

  PackedRTree() = default;
  // Items get the ids 0 .. boxes.size()-1. A box is indexed by its ordered corners (min, max);
  // NaN coordinates are ignored when parent bounds are formed.
  explicit PackedRTree(std::span<const Rect> boxes);

  std::size_t item_count() const { return item_count_; }
  // Number of inner nodes, the depth a search stack can need at most per level times 16.
  std::size_t node_count() const { return entries_.size() - item_count_; }
  std::size_t entry_count() const { return entries_.size(); }

  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  // The entry of an item, and the node entry holding an entry (kNoEntry for the root), so that
  // a caller can keep facts per subtree (how many of its items are still wanted).
  std::size_t entry_of_item(std::size_t id) const { return item_entry_[id]; }
  std::size_t parent_of(std::size_t entry) const { return parent_[entry]; }

  // Calls visit(item id) for every item whose box intersects q (touching counts); stops and
  // returns true as soon as visit returns true. `stack` is cleared and reused.
  template <typename Visit>
  bool search(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const {
    return search(q, stack, std::forward<Visit>(visit), [](std::size_t) { return false; });
  }
  // The same, leaving out every entry (item or whole subtree) for which skip(entry) is true.
  template <typename Visit, typename Skip>
  bool search(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit, Skip&& skip) const {
    stack.clear();
    if (item_count_ == 0) return false;
    std::size_t node = entries_.size() - 1;  // the root: the last entry
    for (;;) {
      const std::size_t first = child_start_[node];
      const std::size_t end = child_end(first, node);
      for (std::size_t i = first; i < end; ++i) {
        const Rect& c = entries_[i];
        if (c.x0 > q.x1 || c.y0 > q.y1 || q.x0 > c.x1 || q.y0 > c.y1) continue;
        if (skip(i)) continue;
        if (i < item_count_) {
          if (visit(item_id_[i])) return true;
        } else {
          stack.push_back(i);
        }
      }
      if (stack.empty()) return false;
      node = stack.back();
      stack.pop_back();
    }
  }

 private:
  std::size_t child_end(std::size_t first, std::size_t node) const;

  std::size_t item_count_ = 0;
  std::vector<Rect> entries_;             // item boxes (Hilbert order), then each node level
  std::vector<std::size_t> item_id_;      // for item entries: the item id
  std::vector<std::size_t> child_start_;  // for node entries: first child entry (others unused)
  std::vector<std::size_t> level_end_;    // entry index one past each level
  std::vector<std::size_t> parent_;       // per entry: the node entry holding it
  std::vector<std::size_t> item_entry_;   // per item id: its entry
};

}  // namespace quarnel
