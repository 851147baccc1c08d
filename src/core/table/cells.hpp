// Cell boxes from the intersection points of ruling edges.
//
// Every intersection point is tried as the top-left corner of one cell: among the points further
// down its vertical edges and further right along its horizontal edges it looks, nearest first,
// for a pair whose opposite corner is also an intersection point joined to both by edges. Edges
// are identified by their exact coordinates, so bit-identical copies of an edge are one edge.
#pragma once

#include <cstdint>
#include <vector>

#include "limits.hpp"
#include "table/intersections.hpp"
#include "table/table_types.hpp"

namespace quarnel {

// The cells, in the order of their top-left corners by (x, y). Never fails. Past
// `max_steps` corner tests (the library's limit unless a test lowers it) the remaining points
// start no cell; the cells found up to there are exactly those of the full search.
std::vector<BBox> intersections_to_cells(const EdgeStore& store,
                                         const IntersectionMap& intersections,
                                         std::uint64_t max_steps = limits::kMaxCellSearchSteps);

}  // namespace quarnel
