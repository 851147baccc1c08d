// Snapping nearly aligned edges onto one line and joining collinear pieces into one edge.
// Producers draw a ruling as many short strokes, or as the sides of adjacent cell rectangles a
// fraction of a point apart; these functions turn them back into the rulings of the table.
#pragma once

#include <vector>

#include "table/table_types.hpp"

namespace quarnel {

// Moves each cluster of vertical edges (by x0, within `x_tolerance`) onto the mean x0 of the
// cluster, and each cluster of horizontal edges (by top) onto their mean top. A tolerance of 0
// or less leaves that direction as it is. Returns the vertical edges followed by the horizontal
// ones; edges without orientation are dropped.
std::vector<EdgeObj> snap_edges(const std::vector<EdgeObj>& edges, double x_tolerance,
                                double y_tolerance);

// Joins edges of one orientation on one line whose pieces touch, overlap or lie within
// `tolerance` of each other (in the order of their start).
std::vector<EdgeObj> join_edge_group(const std::vector<EdgeObj>& edges, Orientation orientation,
                                     double tolerance);

// Snaps, then joins the edges of each line. Returns the horizontal lines by ascending top, then
// the vertical lines by ascending x0; edges without orientation never come out.
std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance,
                                 double snap_y_tolerance, double join_x_tolerance,
                                 double join_y_tolerance);

}  // namespace quarnel
