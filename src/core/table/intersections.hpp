// Where vertical and horizontal ruling edges meet, within the intersection tolerances.
//
// A plane sweep over y: vertical edges enter the active set at their top less the y tolerance
// and leave it after their bottom plus the y tolerance; each horizontal edge, at its top, asks
// the active set for the vertical edges within its x reach. The reported point has the x of the
// vertical edge's x0 and the y of the horizontal edge's top, whatever the tolerances allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "limits.hpp"
#include "table/sweep_buckets.hpp"
#include "table/table_types.hpp"

namespace quarnel {

// The edges of the sweep: vertical edges by (x0, top), horizontal edges by (top, x0). A
// VEdgeId indexes `v`, a HEdgeId indexes `h`. Edges without orientation are in neither list.
struct EdgeStore {
  std::vector<EdgeObj> v;
  std::vector<EdgeObj> h;
};

// The vertical/horizontal pairs meeting at one point: entry i of `v` and of `h` is one pair.
// Sorted by vertical id, then horizontal id; not deduplicated. Borrowed from its map.
struct IntersectionIdx {
  std::span<const VEdgeId> v;
  std::span<const HEdgeId> h;
};

// Bounds on the work of one sweep (the defaults are the library's limits; tests lower them).
struct SweepLimits {
  std::size_t max_pairs = limits::kMaxTableIntersections;
  std::uint64_t max_block_tests = limits::kMaxSweepBlockTests;
};

// The intersection points and the pairs at each. Points compare as ordered floats (-0.0 equals
// 0.0) and are kept in ascending (x, y) order.
class IntersectionMap {
 public:
  std::size_t size() const { return points_.size(); }
  bool empty() const { return points_.empty(); }
  TablePoint point(std::size_t i) const { return points_[i]; }
  std::span<const TablePoint> points() const { return points_; }
  IntersectionIdx at(std::size_t i) const;
  // Position of the point equal to `p`, if any.
  std::optional<std::size_t> find(TablePoint p) const;

 private:
  friend std::pair<EdgeStore, IntersectionMap> edges_to_intersections(std::span<const EdgeObj>,
                                                                      double, double,
                                                                      const SweepLimits&);
  struct Hit;
  static void group_hits_by_point(const std::vector<EdgeObj>& v, const std::vector<EdgeObj>& h,
                                  const std::vector<Hit>& hits, IntersectionMap& map);

  std::vector<TablePoint> points_;
  std::vector<std::size_t> offsets_{0};  // pairs of point i are [offsets_[i], offsets_[i + 1])
  std::vector<VEdgeId> v_;
  std::vector<HEdgeId> h_;
};

// Ascending (x, y) with the ordered-float order.
bool point_less(TablePoint a, TablePoint b);

// Never fails; with no usable vertical edge, or past a limit, the map is empty.
std::pair<EdgeStore, IntersectionMap> edges_to_intersections(std::span<const EdgeObj> edges,
                                                             double x_tol, double y_tol,
                                                             const SweepLimits& limits = {});

}  // namespace quarnel
