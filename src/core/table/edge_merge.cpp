/*
 * Reduces loose edges to one edge per continuous stretch of a line. Snapping runs first and shifts
 * nearly aligned edges to a shared position, because joining only brings together edges whose
 * positions compare equal. The edges are then sorted so that those of one line lie next to each
 * other, and each such run is joined on its own.
 */
#include "table/edge_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "table/cluster.hpp"
#include "table/float_order.hpp"

namespace quarnel {
namespace {

// Moves every cluster of `edges` (by x0 or by top) onto the cluster's mean position.
std::vector<EdgeObj> snap_direction(const std::vector<EdgeObj>& edges, bool vertical,
                                    double tolerance) {
  // Written as a negation so that a NaN tolerance also returns the edges untouched.
  if (!(tolerance > 0.0)) return edges;
  double (*pos)(const EdgeObj&) =
      vertical ? +[](const EdgeObj& e) { return e.x0; } : +[](const EdgeObj& e) { return e.top; };
  // Clusters chain from neighbour to neighbour: with tolerance 3, tops 10, 12 and 14 form one
  // cluster although its ends are 4 apart, and all move to 12.
  auto clusters = cluster_objects<EdgeObj>(edges, pos, tolerance, false);
  std::vector<EdgeObj> out;
  out.reserve(edges.size());
  for (auto& cluster : clusters) {
    double sum = 0.0;
    for (const EdgeObj& e : cluster) sum += pos(e);
    const double mean = sum / static_cast<double>(cluster.size());
    for (EdgeObj& e : cluster) {
      if (vertical) {
        // Both ends shift by the same distance, so the stored width and height need no update.
        const double d = mean - e.x0;
        e.x0 = e.x0 + d;
        e.x1 = e.x1 + d;
      } else {
        const double d = mean - e.top;
        e.top = e.top + d;
        e.bottom = e.bottom + d;
      }
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

std::vector<EdgeObj> snap_edges(const std::vector<EdgeObj>& edges, double x_tolerance,
                                double y_tolerance) {
  std::vector<EdgeObj> v;
  std::vector<EdgeObj> h;
  for (const EdgeObj& e : edges) {
    if (e.orientation == Orientation::Vertical) v.push_back(e);
    if (e.orientation == Orientation::Horizontal) h.push_back(e);
  }
  std::vector<EdgeObj> out = snap_direction(v, true, x_tolerance);
  const std::vector<EdgeObj> snapped_h = snap_direction(h, false, y_tolerance);
  out.insert(out.end(), snapped_h.begin(), snapped_h.end());
  return out;
}

std::vector<EdgeObj> join_edge_group(const std::vector<EdgeObj>& edges, Orientation orientation,
                                     double tolerance) {
  const bool horizontal = orientation == Orientation::Horizontal;
  auto start = [horizontal](const EdgeObj& e) { return horizontal ? e.x0 : e.top; };
  std::vector<EdgeObj> sorted = edges;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const EdgeObj& a, const EdgeObj& b) {
    return less_nan_last(start(a), start(b));
  });
  std::vector<EdgeObj> joined;
  if (sorted.empty()) return joined;
  // The first piece of a stretch supplies everything but the far end and the length, such as the
  // object type.
  joined.push_back(sorted.front());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const EdgeObj& e = sorted[i];
    EdgeObj& last = joined.back();
    if (horizontal) {
      // `last.x1` is the furthest end reached so far. With tolerance 3, pieces 0 to 10 and 12 to
      // 20 become 0 to 20; a next piece starting at 24 opens a new edge.
      if (e.x0 <= last.x1 + tolerance) {
        // A piece inside the stretch, such as 5 to 8 in 0 to 20, is absorbed without pulling the
        // end back.
        if (e.x1 > last.x1) {
          last.x1 = e.x1;
          last.width = e.x1 - last.x0;
        }
        continue;
      }
    } else if (e.top <= last.bottom + tolerance) {
      if (e.bottom > last.bottom) {
        last.bottom = e.bottom;
        last.height = e.bottom - last.top;
      }
      continue;
    }
    joined.push_back(e);
  }
  return joined;
}

std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance,
                                 double snap_y_tolerance, double join_x_tolerance,
                                 double join_y_tolerance) {
  if (snap_x_tolerance > 0.0 || snap_y_tolerance > 0.0) {
    edges = snap_edges(edges, snap_x_tolerance, snap_y_tolerance);
  }
  // Must come before the sort, whose comparison dereferences the orientation. Snapping also drops
  // these edges, but it is skipped when neither snap tolerance is positive.
  std::erase_if(edges, [](const EdgeObj& e) { return !e.orientation; });

  // Lines keyed by (orientation, position): horizontal before vertical, then the position
  // ascending with -0.0 equal to 0.0 and NaN last. The stable sort keeps each line's edges in
  // the order they came.
  auto pos = [](const EdgeObj& e) { return e.orientation == Orientation::Vertical ? e.x0 : e.top; };
  auto key_less = [&](const EdgeObj& a, const EdgeObj& b) {
    if (*a.orientation != *b.orientation) return *a.orientation < *b.orientation;
    return less_nan_last(pos(a), pos(b));
  };
  std::stable_sort(edges.begin(), edges.end(), key_less);

  std::vector<EdgeObj> out;
  out.reserve(edges.size());
  std::vector<EdgeObj> group;
  // In sorted order the first edge that compares greater than `edges[i]` ends its line, so [i, j)
  // is one whole line.
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && !key_less(edges[i], edges[j])) ++j;
    group.assign(edges.begin() + static_cast<std::ptrdiff_t>(i),
                 edges.begin() + static_cast<std::ptrdiff_t>(j));
    const Orientation o = *edges[i].orientation;
    const auto joined = join_edge_group(
        group, o, o == Orientation::Horizontal ? join_x_tolerance : join_y_tolerance);
    out.insert(out.end(), joined.begin(), joined.end());
    i = j;
  }
  return out;
}

}  // namespace quarnel
