/*
 * Builds the tree that searches walk from its last entry, the root. Box centres are scaled to a
 * 16-bit grid and sorted by their place along a Hilbert curve, so that neighbours in the array
 * tend to be close on the page. Item boxes are written first in that order, then level upon level
 * of nodes, each box the union of up to 16 entries below it. Where a node's children end is not
 * stored: child_end works it out from the level boundaries.
 */
#include "utils/packed_rtree.hpp"

#include <algorithm>
#include <cmath>

namespace quarnel {

namespace {

// Hilbert index of (x, y) on a 2^16 x 2^16 grid.
std::uint32_t hilbert_xy(std::uint32_t x, std::uint32_t y) {
  // Both inputs must fit in 16 bits, since the masks flip no higher ones. The rounds shift by 1,
  // 2, 4 and 8, which covers all 16 bits without a loop.
  std::uint32_t a = x ^ y;
  std::uint32_t b = 0xFFFF ^ a;
  std::uint32_t c = 0xFFFF ^ (x | y);
  std::uint32_t d = x & (y ^ 0xFFFF);
  std::uint32_t A = a | (b >> 1);
  std::uint32_t B = (a >> 1) ^ a;
  std::uint32_t C = ((c >> 1) ^ (b & (d >> 1))) ^ c;
  std::uint32_t D = ((a & (c >> 1)) ^ (d >> 1)) ^ d;
  a = A;
  b = B;
  c = C;
  d = D;
  A = ((a & (a >> 2)) ^ (b & (b >> 2)));
  B = ((a & (b >> 2)) ^ (b & ((a ^ b) >> 2)));
  C ^= ((a & (c >> 2)) ^ (b & (d >> 2)));
  D ^= ((b & (c >> 2)) ^ ((a ^ b) & (d >> 2)));
  a = A;
  b = B;
  c = C;
  d = D;
  A = ((a & (a >> 4)) ^ (b & (b >> 4)));
  B = ((a & (b >> 4)) ^ (b & ((a ^ b) >> 4)));
  C ^= ((a & (c >> 4)) ^ (b & (d >> 4)));
  D ^= ((b & (c >> 4)) ^ ((a ^ b) & (d >> 4)));
  a = A;
  b = B;
  c = C;
  d = D;
  C ^= ((a & (c >> 8)) ^ (b & (d >> 8)));
  D ^= ((b & (c >> 8)) ^ ((a ^ b) & (d >> 8)));
  a = C ^ (C >> 1);
  b = D ^ (D >> 1);
  std::uint32_t i0 = x ^ y;
  std::uint32_t i1 = b | (0xFFFF ^ (i0 | a));
  auto spread = [](std::uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
  };
  // Interleaves the two halves, i1 on the odd bits and i0 on the even ones; spread turns binary 11
  // into 101.
  return (spread(i1) << 1) | spread(i0);
}

// Grid cell of v within [lo, lo + span]; non-finite input lands on an edge cell.
std::uint32_t grid(double v, double lo, double span) {
  // Centres that are all equal give a zero span, and no finite centre at all leaves lo above hi;
  // both end in cell 0.
  if (!(span > 0) || !std::isfinite(span)) return 0;
  const double t = (v - lo) / span * 65535.0;
  // Negated so that NaN also takes this exit; converting it to an integer would be undefined.
  if (!(t > 0)) return 0;
  if (t >= 65535.0) return 65535;
  return static_cast<std::uint32_t>(t);
}

Rect ordered(const Rect& r) {
  return {nan_min(r.x0, r.x1), nan_min(r.y0, r.y1), nan_max(r.x0, r.x1), nan_max(r.y0, r.y1)};
}

}  // namespace

PackedRTree::PackedRTree(std::span<const Rect> boxes) : item_count_(boxes.size()) {
  if (boxes.empty()) return;
  const std::size_t n = boxes.size();
  // Centres and their extent (finite values only).
  double lo_x = kMaxDouble, lo_y = kMaxDouble, hi_x = -kMaxDouble, hi_y = -kMaxDouble;
  std::vector<Point> centres(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rect b = ordered(boxes[i]);
    // Halved before adding: 1e308 + 1e308 would overflow to infinity, the halves give 1e308.
    centres[i] = {b.x0 * 0.5 + b.x1 * 0.5, b.y0 * 0.5 + b.y1 * 0.5};
    if (std::isfinite(centres[i].x))
      lo_x = std::min(lo_x, centres[i].x), hi_x = std::max(hi_x, centres[i].x);
    if (std::isfinite(centres[i].y))
      lo_y = std::min(lo_y, centres[i].y), hi_y = std::max(hi_y, centres[i].y);
  }
  std::vector<std::pair<std::uint32_t, std::size_t>> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = {
        hilbert_xy(grid(centres[i].x, lo_x, hi_x - lo_x), grid(centres[i].y, lo_y, hi_y - lo_y)),
        i};
  std::sort(order.begin(), order.end());  // (key, id): a total order, so the build is deterministic

  // Total entries: items plus every level of nodes up to a single root.
  std::size_t total = n, count = n;
  // Runs at least once, so even a single item gets a root above it. 100 items need 7 nodes and
  // then 1, 108 entries in all.
  do {
    count = (count + kNodeSize - 1) / kNodeSize;
    total += count;
  } while (count > 1);
  entries_.reserve(total);
  item_id_.resize(n);
  child_start_.assign(total, 0);
  for (std::size_t i = 0; i < n; ++i) {
    entries_.push_back(ordered(boxes[order[i].second]));
    item_id_[i] = order[i].second;
  }
  level_end_.push_back(n);
  std::size_t level_start = 0;
  do {
    const std::size_t level_end = entries_.size();
    for (std::size_t i = level_start; i < level_end; i += kNodeSize) {
      Rect b = Rect::empty();
      const std::size_t end = std::min(i + kNodeSize, level_end);
      for (std::size_t j = i; j < end; ++j) b = b.united(entries_[j]);
      // Must come before the push, while the size is still the new node's own index.
      child_start_[entries_.size()] = i;
      entries_.push_back(b);
    }
    level_end_.push_back(entries_.size());
    level_start = level_end;
  } while (entries_.size() - level_start > 1);
  // The root is no node's child, so it keeps kNoEntry, which ends a walk upwards.
  parent_.assign(entries_.size(), kNoEntry);
  for (std::size_t node = n; node < entries_.size(); ++node)
    for (std::size_t i = child_start_[node], end = child_end(i, node); i < end; ++i) parent_[i] = node;
  item_entry_.resize(n);
  for (std::size_t i = 0; i < n; ++i) item_entry_[item_id_[i]] = i;
}

// With 100 items the levels end at 100, 107 and 108. The node whose first child is 96 stops at
// 100, not 112, which would take in nodes as its items.
std::size_t PackedRTree::child_end(std::size_t first, std::size_t) const {
  // The level holding `first` ends at the first level boundary above it.
  const auto it = std::upper_bound(level_end_.begin(), level_end_.end(), first);
  return std::min(first + kNodeSize, *it);
}

}  // namespace quarnel
