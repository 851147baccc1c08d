// Ruling edges from boxes, polylines and aligned words, and the filter by orientation, type and
// length. The edges are top-left page coordinates like everything in table extraction.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "table/table_types.hpp"

namespace quarnel {

// The four sides of a box, in the order top, bottom, left, right ("rect_edge").
std::vector<EdgeObj> rect_to_edges(const BBox& rect);

// One edge per consecutive pair of points; a pair that is neither vertical nor horizontal gives
// an edge without orientation.
std::vector<EdgeObj> curve_to_edges(std::span<const TablePoint> points,
                                    std::string_view object_type);

// Horizontal edges along the tops and bottoms of the rows of words with at least
// `word_threshold` words, all spanning the rows' combined width ("word_edge").
std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold);

// Vertical edges at the left sides of the columns of words (aligned on the left, the right or
// the centre) with at least `word_threshold` words, plus one at the right of the last column.
std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold);

// Keeps, in order, the edges of the given type and orientation (absent: any) that are at least
// `min_length` long (height for vertical edges, width otherwise; a NaN length fails).
std::vector<EdgeObj> filter_edges(std::vector<EdgeObj> edges,
                                  std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length);

}  // namespace quarnel
