#include "table/cells.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "table/float_order.hpp"

namespace quarnel {
namespace {

// Lists of numbers per owner, stored back to back (owner i has [offsets[i], offsets[i + 1])).
struct FlatLists {
  std::vector<std::size_t> offsets{0};
  std::vector<std::size_t> items;

  std::span<const std::size_t> at(std::size_t i) const {
    return std::span<const std::size_t>(items).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// Numbers each distinct edge key; the numbers follow the key order, so a sorted list of numbers
// is a list sorted by key.
std::vector<std::size_t> canonical_edge_ids(const std::vector<EdgeObj>& edges,
                                            std::size_t& distinct) {
  std::vector<BBoxKey> keys(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) keys[i] = BBoxKey::of(edges[i]);
  std::vector<BBoxKey> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  distinct = sorted.size();
  std::vector<std::size_t> ids(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    ids[i] = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), keys[i]) -
                                      sorted.begin());
  }
  return ids;
}

// For each point, the distinct edges through it (sorted); `canon` numbers each pair's edge.
FlatLists edges_per_point(const IntersectionMap& map, const std::vector<std::size_t>& canon,
                          bool vertical) {
  FlatLists out;
  out.offsets.reserve(map.size() + 1);
  for (std::size_t p = 0; p < map.size(); ++p) {
    const IntersectionIdx idx = map.at(p);
    const std::size_t begin = out.items.size();
    for (const std::size_t id : vertical ? idx.v : idx.h) out.items.push_back(canon[id]);
    const auto first = out.items.begin() + static_cast<std::ptrdiff_t>(begin);
    std::sort(first, out.items.end());
    out.items.erase(std::unique(first, out.items.end()), out.items.end());
    out.offsets.push_back(out.items.size());
  }
  return out;
}

// For each edge, the points on it in ascending order of position. The points are sorted by
// (x, y) and all points of one vertical edge share its x (those of a horizontal edge its y),
// so visiting them in order already sorts each list by y (or x), without repeats. Records in
// `place` where each (point, edge) entry of `point_edges` landed in its edge's list, which is
// where the search for the points beyond that point starts.
FlatLists points_per_edge(const FlatLists& point_edges, std::size_t edge_count,
                          std::vector<std::size_t>& place) {
  FlatLists out;
  out.offsets.assign(edge_count + 1, 0);
  for (const std::size_t e : point_edges.items) ++out.offsets[e + 1];
  for (std::size_t e = 0; e < edge_count; ++e) out.offsets[e + 1] += out.offsets[e];
  out.items.resize(point_edges.items.size());
  place.resize(point_edges.items.size());
  std::vector<std::size_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t p = 0; p + 1 < point_edges.offsets.size(); ++p) {
    for (std::size_t k = point_edges.offsets[p]; k < point_edges.offsets[p + 1]; ++k) {
      const std::size_t e = point_edges.items[k];
      place[k] = fill[e] - out.offsets[e];
      out.items[fill[e]++] = p;
    }
  }
  return out;
}

bool lists_share(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

class CellSearch {
 public:
  CellSearch(const EdgeStore& store, const IntersectionMap& map, std::uint64_t max_steps)
      : map_(map), steps_left_(max_steps) {
    std::size_t v_count = 0, h_count = 0;
    const auto v_canon = canonical_edge_ids(store.v, v_count);
    const auto h_canon = canonical_edge_ids(store.h, h_count);
    point_v_ = edges_per_point(map, v_canon, true);
    point_h_ = edges_per_point(map, h_canon, false);
    edge_points_v_ = points_per_edge(point_v_, v_count, place_v_);
    edge_points_h_ = points_per_edge(point_h_, h_count, place_h_);
  }

  std::vector<BBox> run() {
    std::vector<BBox> cells;
    for (std::size_t p = 0; p < map_.size(); ++p) {
      const auto below = candidates(p, point_v_, place_v_, edge_points_v_, true, below_scratch_);
      if (below.empty()) continue;
      const auto right = candidates(p, point_h_, place_h_, edge_points_h_, false, right_scratch_);
      if (right.empty()) continue;
      const std::optional<BBox> cell = close_cell(p, below, right);
      if (cell) cells.push_back(*cell);
      if (steps_left_ == 0 && !cell) break;  // out of budget: this and later points start none
    }
    return cells;
  }

 private:
  double coord(std::size_t p, bool y) const {
    const TablePoint pt = map_.point(p);
    return y ? pt.y : pt.x;
  }

  // The points after `p` on the edges through it (below it for vertical edges, right of it for
  // horizontal ones), nearest first, without repeats. One edge through p, the usual case, needs
  // no copy: its list is already in order.
  std::span<const std::size_t> candidates(std::size_t p, const FlatLists& point_edges,
                                          const std::vector<std::size_t>& place,
                                          const FlatLists& edge_points, bool by_y,
                                          std::vector<std::size_t>& scratch) const {
    const std::size_t begin = point_edges.offsets[p];
    const std::size_t end = point_edges.offsets[p + 1];
    // p's own entry in the edge's list is where the points beyond it start.
    auto after = [&](std::size_t k) {
      return edge_points.at(point_edges.items[k]).subspan(place[k] + 1);
    };
    if (end - begin == 1) return after(begin);
    scratch.clear();
    for (std::size_t k = begin; k < end; ++k) {
      const auto more = after(k);
      scratch.insert(scratch.end(), more.begin(), more.end());
    }
    std::stable_sort(scratch.begin(), scratch.end(), [&](std::size_t a, std::size_t b) {
      return less_nan_last(coord(a, by_y), coord(b, by_y));
    });
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    return scratch;
  }

  bool edge_connects(std::size_t p1, std::size_t p2) const {
    const TablePoint a = map_.point(p1);
    const TablePoint b = map_.point(p2);
    if (ordered_eq(a.x, b.x)) return lists_share(point_v_.at(p1), point_v_.at(p2));
    if (ordered_eq(a.y, b.y)) return lists_share(point_h_.at(p1), point_h_.at(p2));
    return false;
  }

  // The nearest bottom that closes, and for it the nearest right side.
  // The point at height `y` on one of the vertical edges through `r`, below r. The corner
  // must share a vertical edge with R, so it is looked for only along R's own edges: a
  // galloping search from R's place, where the nearest corner is the next entry.
  std::optional<std::size_t> below_on_edges_of(std::size_t r, double y) const {
    for (std::size_t k = point_v_.offsets[r]; k < point_v_.offsets[r + 1]; ++k) {
      const auto list = edge_points_v_.at(point_v_.items[k]);
      auto below_y = [&](std::size_t i) { return less_nan_last(map_.point(list[i]).y, y); };
      std::size_t lo = place_v_[k] + 1;
      std::size_t hi = lo;
      for (std::size_t step = 1; hi < list.size() && below_y(hi); step *= 2) {
        lo = hi + 1;
        hi = place_v_[k] + 1 + step;
      }
      hi = std::min(hi + 1, list.size());
      while (lo < hi) {  // first entry not above y
        const std::size_t mid = lo + (hi - lo) / 2;
        if (below_y(mid)) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo < list.size() && ordered_eq(map_.point(list[lo]).y, y)) return list[lo];
    }
    return std::nullopt;
  }

  // The nearest bottom that closes, and for it the nearest right side. A pair closes when the
  // opposite corner Q is an intersection point sharing a vertical edge with R and a horizontal
  // edge with B.
  std::optional<BBox> close_cell(std::size_t p, std::span<const std::size_t> below,
                                 std::span<const std::size_t> right) {
    const TablePoint tl = map_.point(p);
    for (const std::size_t b : below) {
      const double y = map_.point(b).y;
      for (const std::size_t r : right) {
        if (steps_left_ == 0) return std::nullopt;
        --steps_left_;
        const std::optional<std::size_t> q = below_on_edges_of(r, y);
        if (q && edge_connects(*q, b)) return BBox{tl.x, tl.y, map_.point(r).x, y};
      }
    }
    return std::nullopt;
  }

  const IntersectionMap& map_;
  FlatLists point_v_, point_h_, edge_points_v_, edge_points_h_;
  std::vector<std::size_t> place_v_, place_h_;
  std::uint64_t steps_left_;
  std::vector<std::size_t> below_scratch_, right_scratch_;
};

}  // namespace

std::vector<BBox> intersections_to_cells(const EdgeStore& store,
                                         const IntersectionMap& intersections,
                                         std::uint64_t max_steps) {
  if (intersections.empty()) return {};
  return CellSearch(store, intersections, max_steps).run();
}

}  // namespace quarnel
