// A dynamic R*-tree of (id, box) entries, for items that arrive one at a time. Our own small
// interface over Boost.Geometry, whose headers stay inside rstar_tree.cpp. An entry's envelope
// is the rectangle spanned by its box's corners; entries are equal when their ids are.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "utils/geometry.hpp"

namespace quarnel {

class RStarTree {
 public:
  RStarTree();
  ~RStarTree();
  RStarTree(RStarTree&&) noexcept;
  RStarTree& operator=(RStarTree&&) noexcept;

  void insert(std::size_t id, const Rect& box);
  // Deletes the entry with this id, found through its box; false when there is none.
  bool remove(std::size_t id, const Rect& box);
  bool empty() const;
  std::size_t size() const;

  // Appends the ids of the entries whose envelopes intersect q's envelope (touching counts).
  void find(const Rect& q, std::vector<std::size_t>& out) const;

  // Calls fn(ctx, id) for intersecting entries until it returns true; returns whether it did.
  bool any(const Rect& q, bool (*fn)(void* ctx, std::size_t id), void* ctx) const;

  template <typename F>
  bool any(const Rect& q, F&& f) const {
    return any(
        q, [](void* c, std::size_t id) { return (*static_cast<F*>(c))(id); }, &f);
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel
