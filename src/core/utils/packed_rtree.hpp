// A static packed R-tree: items bulk-loaded once in Hilbert-curve order of their box centres,
// nodes of 16 children, levels stored one after another (leaves first). Searching needs no
// allocation beyond a caller-owned stack, which a hot loop can reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

  // Calls visit(item id) for every item whose box intersects q (touching counts); stops and
  // returns true as soon as visit returns true. `stack` is cleared and reused.
  template <typename Visit>
  bool search(const Rect& q, std::vector<std::size_t>& stack, Visit&& visit) const {
    stack.clear();
    if (item_count_ == 0) return false;
    std::size_t node = entries_.size() - 1;  // the root: the last entry
    for (;;) {
      const std::size_t first = child_start_[node];
      const std::size_t end = child_end(first, node);
      for (std::size_t i = first; i < end; ++i) {
        const Rect& c = entries_[i];
        if (c.x0 > q.x1 || c.y0 > q.y1 || q.x0 > c.x1 || q.y0 > c.y1) continue;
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
};

}  // namespace quarnel
