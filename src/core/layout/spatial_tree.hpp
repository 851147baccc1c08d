// Binary trees over text-box elements for the best-first pair search of the reading-order
// grouping. Each node summarises its elements (NodeStats) so that a lower bound on the distance
// of any pair below two nodes can be computed without opening them. Leaves hold at most 8
// elements; splits are at the median of the box centres on the wider axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "utils/geometry.hpp"

namespace quarnel {

// (box, ordering id) of one element; its position in the list is its element index.
using SpatialElement = std::pair<Rect, std::uint64_t>;

inline constexpr std::size_t kSpatialLeafCapacity = 8;
inline constexpr std::uint64_t kNoSecondId = std::numeric_limits<std::uint64_t>::max();

struct NodeStats {
  Rect bbox;
  double min_w = 0.0;
  double min_h = 0.0;
  double max_area = 0.0;
  std::uint64_t min_py_id = 0;
  std::uint64_t second_min_py_id = kNoSecondId;

  static NodeStats from_bbox_and_id(const Rect& bbox, std::uint64_t id);
  static NodeStats merge(const NodeStats& a, const NodeStats& b);
};

struct SpatialNode {
  NodeStats stats;
  std::size_t count = 0;
  std::vector<std::size_t> element_indices;  // leaves only
  std::optional<std::size_t> left_child;
  std::optional<std::size_t> right_child;

  bool is_leaf() const { return !left_child.has_value(); }
  std::size_t element_count() const { return count; }

  // The static tree over element indices 0..n-1 (n >= 1): (nodes, root index).
  static std::pair<std::vector<SpatialNode>, std::size_t> build(
      std::span<const SpatialElement> elements);
};

class DynamicSpatialTree {
 public:
  std::vector<SpatialNode> nodes;
  std::vector<std::optional<std::size_t>> parents;
  std::size_t root = 0;
  std::vector<std::size_t> elem_leaf;

  // Over element indices 0..n-1 (n >= 1).
  static DynamicSpatialTree build(std::span<const SpatialElement> elements, std::size_t n);
  // `elements` already holds the new element at elem_idx. Returns the leaf now holding it.
  std::size_t insert(std::span<const SpatialElement> elements, std::size_t elem_idx,
                     const Rect& bbox, std::uint64_t id);
  bool contains_elem(std::size_t node, std::size_t elem) const;

 private:
  void split_leaf(std::span<const SpatialElement> elements, std::size_t leaf);
  void set_elem_leaf(std::size_t elem, std::size_t leaf);
};

// Never exceeds the distance of a pair of elements taken one below each node.
double calc_dist_lower_bound(const NodeStats& a, const NodeStats& b);

}  // namespace quarnel
