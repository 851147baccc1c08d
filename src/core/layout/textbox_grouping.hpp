// The reading-order hierarchy of a page: text boxes merged two at a time, always the pair whose
// union box wastes the least area, preferring pairs whose union overlaps no third live element,
// until one element is left. Pairs are produced lazily by a best-first search over pairs of
// tree nodes guarded by lower bounds, in exactly the order a full scan of all pairs would give.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "layout/types/group.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

// Distance key of a pair: total-order key of W*H - area_a - area_b (fused W*H - area_a).
std::int64_t dist_key_from_geom(const Rect& a, const Rect& b, double area_a, double area_b);

// Top-level groups, in element-index order: one root group for two or more boxes, a wrapper
// group for one box, nothing for none.
std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> elements);

// The same grouping with its work counted (heap entries pushed and popped, overlap candidates
// tested).
// When the count passes max_work before the grouping ends, the search is abandoned and the input
// elements come back unchanged, in input order. `work`, when given, receives the count.
std::expected<std::vector<LTTextGroup>, std::vector<TextGroupElement>> group_textboxes_bounded(
    std::vector<TextGroupElement> elements, std::uint64_t max_work, std::uint64_t* work = nullptr);

namespace detail {
// The same search without dropping the node pairs that can no longer yield a pair; kept so that
// tests can show the dropping changes nothing.
std::vector<LTTextGroup> group_textboxes_unpruned(std::vector<TextGroupElement> elements);
}  // namespace detail

}  // namespace quarnel
