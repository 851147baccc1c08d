/*
 * Builds binary trees over bounding boxes by median splits and keeps in the nodes merged
 * statistics from which a lower bound on the distance between two groups is computed. Nodes refer
 * to one another by index into one vector, so links survive its growth. The static build returns
 * only nodes and a root, while the dynamic tree also records parents and the leaf of an element.
 * Insertion relies on both: it descends to a leaf, splits it when overfull, then refreshes the
 * ancestors.
 */
#include "layout/spatial_tree.hpp"

#include <algorithm>
#include <cmath>

namespace quarnel {

namespace {

double area(const Rect& r) {
  return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// Needs at least one index, because the first element seeds the result.
NodeStats summarize(std::span<const SpatialElement> elements, std::span<const std::size_t> idx) {
  NodeStats s = NodeStats::from_bbox_and_id(elements[idx[0]].first, elements[idx[0]].second);
  for (std::size_t k = 1; k < idx.size(); ++k)
    s = NodeStats::merge(
        s, NodeStats::from_bbox_and_id(elements[idx[k]].first, elements[idx[k]].second));
  return s;
}

// Stable sort by box centre on the wider axis of `bounds` (x on ties and NaN-free squares).
void sort_by_centre(std::span<const SpatialElement> elements, const Rect& bounds,
                    std::vector<std::size_t>& idx) {
  const bool on_x = bounds.x1 - bounds.x0 >= bounds.y1 - bounds.y0;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    const Rect& ra = elements[a].first;
    const Rect& rb = elements[b].first;
    const double ca = on_x ? (ra.x0 + ra.x1) * 0.5 : (ra.y0 + ra.y1) * 0.5;
    const double cb = on_x ? (rb.x0 + rb.x1) * 0.5 : (rb.y0 + rb.y1) * 0.5;
    // A plain < on doubles would break the ordering std::stable_sort requires as soon as a centre
    // is NaN, hence the keys.
    return f64_total_key(ca) < f64_total_key(cb);
  });
}

// Builds the subtree over `idx`; returns its node index. Depth is logarithmic (median splits).
std::size_t build_range(std::span<const SpatialElement> elements, std::vector<std::size_t> idx,
                        std::vector<SpatialNode>& nodes,
                        std::vector<std::optional<std::size_t>>* parents,
                        std::optional<std::size_t> parent) {
  const NodeStats stats = summarize(elements, idx);
  // The node is pushed before its children, so the root of a fresh tree is node 0. It is addressed
  // by index throughout, as the recursive calls can reallocate nodes and invalidate a reference.
  const std::size_t me = nodes.size();
  nodes.push_back(SpatialNode{stats, idx.size(), {}, std::nullopt, std::nullopt});
  if (parents) parents->push_back(parent);
  if (idx.size() <= kSpatialLeafCapacity) {
    nodes[me].element_indices = std::move(idx);
    return me;
  }
  sort_by_centre(elements, stats.bbox, idx);
  // An odd count puts the extra element on the right: 9 elements split into 4 and 5.
  const std::size_t half = idx.size() / 2;
  std::vector<std::size_t> right(idx.begin() + static_cast<std::ptrdiff_t>(half), idx.end());
  idx.resize(half);
  const std::size_t l = build_range(elements, std::move(idx), nodes, parents, me);
  const std::size_t r = build_range(elements, std::move(right), nodes, parents, me);
  nodes[me].left_child = l;
  nodes[me].right_child = r;
  nodes[me].count = nodes[l].count + nodes[r].count;
  if (parents) nodes[me].stats = NodeStats::merge(nodes[l].stats, nodes[r].stats);
  return me;
}

}  // namespace

// Statistics of a single element: its own size serves as both minimum and maximum, and kNoSecondId
// fills the slot of the missing second id.
NodeStats NodeStats::from_bbox_and_id(const Rect& bbox, std::uint64_t id) {
  NodeStats s;
  s.bbox = bbox;
  s.min_w = bbox.x1 - bbox.x0;
  s.min_h = bbox.y1 - bbox.y0;
  s.max_area = s.min_w * s.min_h;
  s.min_py_id = id;
  s.second_min_py_id = kNoSecondId;
  return s;
}

NodeStats NodeStats::merge(const NodeStats& a, const NodeStats& b) {
  NodeStats s;
  s.bbox = a.bbox.united(b.bbox);
  s.min_w = nan_min(a.min_w, b.min_w);
  s.min_h = nan_min(a.min_h, b.min_h);
  s.max_area = nan_max(a.max_area, b.max_area);
  // The two smallest of the four ids survive: (3, 9) and (5, 7) give 3 and 5. Both sides should
  // cover different elements, since a shared id could take both slots.
  std::uint64_t ids[4] = {a.min_py_id, a.second_min_py_id, b.min_py_id, b.second_min_py_id};
  std::sort(ids, ids + 4);
  s.min_py_id = ids[0];
  s.second_min_py_id = ids[1];
  return s;
}

std::pair<std::vector<SpatialNode>, std::size_t> SpatialNode::build(
    std::span<const SpatialElement> elements) {
  std::vector<SpatialNode> nodes;
  std::vector<std::size_t> idx(elements.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  nodes.reserve(2 * (elements.size() / 4 + 1));
  const std::size_t root = build_range(elements, std::move(idx), nodes, nullptr, std::nullopt);
  return {std::move(nodes), root};
}

// Indexes the first n elements, so the span must hold at least that many, and n must not be zero.
DynamicSpatialTree DynamicSpatialTree::build(std::span<const SpatialElement> elements,
                                             std::size_t n) {
  DynamicSpatialTree t;
  std::vector<std::size_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[i] = i;
  t.root = build_range(elements, std::move(idx), t.nodes, &t.parents, std::nullopt);
  t.elem_leaf.assign(n, 0);
  for (std::size_t k = 0; k < t.nodes.size(); ++k)
    if (t.nodes[k].is_leaf())
      for (std::size_t e : t.nodes[k].element_indices) t.elem_leaf[e] = k;
  return t;
}

void DynamicSpatialTree::set_elem_leaf(std::size_t elem, std::size_t leaf) {
  // Entries skipped by the growth read 0 until they are set.
  if (elem >= elem_leaf.size()) elem_leaf.resize(elem + 1, 0);
  elem_leaf[elem] = leaf;
}

// The element must already stand in elements at elem_idx with this same box and id, because a
// split reads it from there. Returns the leaf that finally holds it.
std::size_t DynamicSpatialTree::insert(std::span<const SpatialElement> elements,
                                       std::size_t elem_idx, const Rect& bbox, std::uint64_t id) {
  if (nodes.empty()) {
    nodes.push_back(SpatialNode{NodeStats::from_bbox_and_id(bbox, id), 1, {elem_idx}, {}, {}});
    parents.push_back(std::nullopt);
    root = 0;
    set_elem_leaf(elem_idx, 0);
    return 0;
  }
  std::size_t node = root;
  while (!nodes[node].is_leaf()) {
    const std::size_t l = *nodes[node].left_child, r = *nodes[node].right_child;
    const Rect& lb = nodes[l].stats.bbox;
    const Rect& rb = nodes[r].stats.bbox;
    // The child whose box grows least in area wins, the left one on ties. For boxes spanning x 0
    // to 10 and 20 to 30, all 10 high, a new box from 12 to 14 grows the left by 40 and the right
    // by 80, so it goes left.
    const double grow_l = area(lb.united(bbox)) - area(lb);
    const double grow_r = area(rb.united(bbox)) - area(rb);
    node = grow_r >= grow_l ? l : r;
  }
  SpatialNode& leaf = nodes[node];
  leaf.element_indices.push_back(elem_idx);
  leaf.count = leaf.element_indices.size();
  leaf.stats = NodeStats::merge(leaf.stats, NodeStats::from_bbox_and_id(bbox, id));
  std::size_t receiver = node;
  if (leaf.count > kSpatialLeafCapacity) {
    // Splitting appends to nodes, so the leaf reference must not be used after this call.
    split_leaf(elements, node);
    const std::size_t l = *nodes[node].left_child;
    const auto& li = nodes[l].element_indices;
    receiver = std::find(li.begin(), li.end(), elem_idx) != li.end() ? l : *nodes[node].right_child;
  }
  set_elem_leaf(elem_idx, receiver);
  // The descent left the ancestors untouched; they are recomputed from the bottom up, so that a
  // parent merges children already up to date.
  for (auto p = parents[receiver]; p; p = parents[*p]) {
    SpatialNode& in = nodes[*p];
    in.stats = NodeStats::merge(nodes[*in.left_child].stats, nodes[*in.right_child].stats);
    in.count = nodes[*in.left_child].count + nodes[*in.right_child].count;
  }
  return receiver;
}

// The leaf keeps its index and becomes an inner node, so the link from its own parent stays valid;
// its elements move to two appended leaves. Statistics above it are left to the caller.
void DynamicSpatialTree::split_leaf(std::span<const SpatialElement> elements, std::size_t leaf) {
  std::vector<std::size_t> idx = std::move(nodes[leaf].element_indices);
  nodes[leaf].element_indices.clear();
  sort_by_centre(elements, nodes[leaf].stats.bbox, idx);
  const std::size_t half = idx.size() / 2;
  std::vector<std::size_t> right(idx.begin() + static_cast<std::ptrdiff_t>(half), idx.end());
  idx.resize(half);
  const NodeStats ls = summarize(elements, idx), rs = summarize(elements, right);
  const std::size_t l = nodes.size();
  const std::size_t r = l + 1;
  // Leaf assignments and sizes are taken before the index vectors are moved into the new nodes.
  for (std::size_t e : idx) set_elem_leaf(e, l);
  for (std::size_t e : right) set_elem_leaf(e, r);
  const std::size_t lc = idx.size(), rc = right.size();
  nodes.push_back(SpatialNode{ls, lc, std::move(idx), {}, {}});
  nodes.push_back(SpatialNode{rs, rc, std::move(right), {}, {}});
  // parents must grow in step with nodes, one entry per node.
  parents.push_back(leaf);
  parents.push_back(leaf);
  SpatialNode& p = nodes[leaf];
  p.left_child = l;
  p.right_child = r;
  p.stats = NodeStats::merge(ls, rs);
  p.count = lc + rc;
}

bool DynamicSpatialTree::contains_elem(std::size_t node, std::size_t elem) const {
  if (elem >= elem_leaf.size()) return false;
  // Climbs from the element's leaf to the root, so the cost follows the depth of the tree rather
  // than the size of the subtree.
  for (std::optional<std::size_t> k = elem_leaf[elem]; k; k = parents[*k])
    if (*k == node) return true;
  return false;
}

// Bounds from below the area of the box around one element of a and one of b, less their two
// areas. Two 10 by 10 boxes at x 0 to 10 and 20 to 30 give w = 20, h = 10 and a bound of 200 - 100
// - 100 = 0, under the real 300 - 200 = 100.
double calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) {
  double gap_x = nan_max(a.bbox.x0, b.bbox.x0) - nan_min(a.bbox.x1, b.bbox.x1);
  double gap_y = nan_max(a.bbox.y0, b.bbox.y0) - nan_min(a.bbox.y1, b.bbox.y1);
  // Overlap gives a negative gap, which counts as zero; the negated test also turns NaN into zero.
  if (!(gap_x >= 0)) gap_x = 0.0;
  if (!(gap_y >= 0)) gap_y = 0.0;
  const double w = nan_max(a.min_w, b.min_w) + gap_x;
  const double h = nan_max(a.min_h, b.min_h) + gap_y;
  const double lb = w * h - a.max_area - b.max_area;
  // The enclosing box is at least as large as the larger element, so the distance cannot fall
  // below minus the smaller area.
  const double floor = -nan_min(a.max_area, b.max_area);
  if (std::isnan(lb)) return floor;
  if (std::isnan(floor)) return lb;
  return lb > floor ? lb : floor;
}

}  // namespace quarnel
