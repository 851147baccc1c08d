/*
 * Produces edges from box sides, from the segments of a point chain and from the alignment of
 * words, and filters edges by type, orientation and length. For word edges, pointers to the words
 * are grouped into rows or columns, groups below the threshold are discarded, and lines are drawn
 * from the boxes that remain. Lines made in one call share one extent, taken over all kept boxes,
 * so they span the whole block of words and not just their own row or column.
 */
#include "table/edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "table/cluster.hpp"
#include "table/float_order.hpp"

namespace quarnel {
namespace {

// From 1 upwards two different doubles are at least this far apart, so for such coordinates the
// strict comparisons below accept only equal values.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Words whose positions differ by at most this much share a row or a column.
constexpr double kWordClusterTolerance = 1.0;

EdgeObj horizontal_edge(double x0, double x1, double y, std::string_view type) {
  return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, type};
}

EdgeObj vertical_edge(double x, double top, double bottom, std::string_view type) {
  return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, type};
}

using WordRef = const WordObj*;

std::vector<std::vector<WordRef>> cluster_words(std::span<const WordRef> refs,
                                                double (*key)(WordRef)) {
  return cluster_objects<WordRef>(refs, key, kWordClusterTolerance, false);
}

}  // namespace

std::vector<EdgeObj> rect_to_edges(const BBox& r) {
  return {horizontal_edge(r.x0, r.x1, r.top, edge_type::kRectEdge),
          horizontal_edge(r.x0, r.x1, r.bottom, edge_type::kRectEdge),
          vertical_edge(r.x0, r.top, r.bottom, edge_type::kRectEdge),
          vertical_edge(r.x1, r.top, r.bottom, edge_type::kRectEdge)};
}

std::vector<EdgeObj> curve_to_edges(std::span<const TablePoint> points,
                                    std::string_view object_type) {
  std::vector<EdgeObj> edges;
  // n points give n - 1 segments. The last point is not linked back to the first, so a closed
  // outline has to repeat its first point.
  if (points.size() < 2) return edges;
  edges.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const TablePoint p = points[i];
    const TablePoint q = points[i + 1];
    EdgeObj e;
    // The x test comes first, so a segment of zero length counts as vertical. A slanted segment
    // passes neither test but is still emitted.
    if (std::fabs(p.x - q.x) < kEpsilon) {
      e.orientation = Orientation::Vertical;
    } else if (std::fabs(p.y - q.y) < kEpsilon) {
      e.orientation = Orientation::Horizontal;
    }
    // Ordering the ends gives a segment the same box whichever way it was drawn.
    e.x0 = min_ignore_nan(p.x, q.x);
    e.x1 = max_ignore_nan(p.x, q.x);
    e.top = min_ignore_nan(p.y, q.y);
    e.bottom = max_ignore_nan(p.y, q.y);
    e.width = std::fabs(e.x1 - e.x0);
    e.height = std::fabs(e.bottom - e.top);
    e.object_type = object_type;
    edges.push_back(e);
  }
  return edges;
}

std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold) {
  std::vector<WordRef> refs;
  refs.reserve(words.size());
  for (const WordObj& w : words) refs.push_back(&w);
  const auto rows = cluster_words(refs, [](WordRef w) { return w->top; });

  std::vector<BBox> boxes;
  for (const auto& row : rows) {
    if (row.size() >= word_threshold) boxes.push_back(bbox_around(row));
  }
  std::vector<EdgeObj> edges;
  if (boxes.empty()) return edges;
  // Rows spanning x 10 to 50 and 20 to 90 both get lines from 10 to 90, one at the row's top and
  // one at its bottom.
  double left = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  for (const BBox& b : boxes) {
    left = min_ignore_nan(left, b.x0);
    right = max_ignore_nan(right, b.x1);
  }
  edges.reserve(boxes.size() * 2);
  for (const BBox& b : boxes) {
    edges.push_back(horizontal_edge(left, right, b.top, edge_type::kWordEdge));
    edges.push_back(horizontal_edge(left, right, b.bottom, edge_type::kWordEdge));
  }
  return edges;
}

std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold) {
  std::vector<WordRef> refs;
  refs.reserve(words.size());
  for (const WordObj& w : words) refs.push_back(&w);

  // Columns aligned on the left, on the right and on the centre, in that order.
  auto clusters = cluster_words(refs, [](WordRef w) { return w->x0; });
  // Each word lands in one cluster of each kind, so a column of equally wide words shows up three
  // times with the same box; the overlap test below keeps one of them.
  auto by_x1 = cluster_words(refs, [](WordRef w) { return w->x1; });
  auto by_centre = cluster_words(refs, [](WordRef w) { return (w->x0 + w->x1) * 0.5; });
  for (auto* more : {&by_x1, &by_centre}) {
    for (auto& c : *more) clusters.push_back(std::move(c));
  }
  // Larger clusters go first because the loop below lets the earlier box win. Stability settles
  // equal sizes: left alignment beats right, and right beats centre.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });

  // Condense: a column box is kept only when it overlaps none kept before it (touching counts).
  // Quadratic in the number of columns, which stays small next to the number of words.
  std::vector<BBox> kept;
  for (const auto& c : clusters) {
    if (c.size() < word_threshold) continue;
    const BBox box = bbox_around(c);
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&box](const BBox& k) {
      return bbox_overlap(box, k).has_value();
    });
    if (!overlaps) kept.push_back(box);
  }
  std::vector<EdgeObj> edges;
  if (kept.empty()) return edges;
  // The boxes were kept by cluster size, so they need sorting for the lines to come out left to
  // right.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const BBox& a, const BBox& b) { return less_nan_last(a.x0, b.x0); });

  double top = std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  for (const BBox& b : kept) {
    top = min_ignore_nan(top, b.top);
    bottom = max_ignore_nan(bottom, b.bottom);
    right = max_ignore_nan(right, b.x1);
  }
  edges.reserve(kept.size() + 1);
  for (const BBox& b : kept)
    edges.push_back(vertical_edge(b.x0, top, bottom, edge_type::kWordEdge));
  // Each column gives only its left side, and this line closes the table on the right: columns 10
  // to 40 and 60 to 95 give lines at 10, 60 and 95.
  edges.push_back(vertical_edge(right, top, bottom, edge_type::kWordEdge));
  return edges;
}

std::vector<EdgeObj> filter_edges(std::vector<EdgeObj> edges,
                                  std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length) {
  std::erase_if(edges, [&](const EdgeObj& e) {
    if (edge_type && e.object_type != *edge_type) return true;
    if (orientation && e.orientation != orientation) return true;
    // An edge without orientation is measured by its width.
    const double length = e.orientation == Orientation::Vertical ? e.height : e.width;
    // Negated so that a NaN length is dropped; a length equal to the minimum stays.
    return !(length >= min_length);
  });
  return edges;
}

}  // namespace quarnel
