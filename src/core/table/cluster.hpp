// One-dimensional clustering by tolerance and the box helpers of table extraction.
//
// Clustering chains sorted values: a value joins the current cluster when it lies within the
// tolerance of the value just before it, so a long run of close values is one cluster however
// wide it gets. Edges on one line, words in one row or column and characters of one text line
// are all grouped this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table/float_order.hpp"
#include "table/table_types.hpp"

namespace quarnel {

using ClusterDict = std::unordered_map<KeyF64, std::size_t, KeyF64Hash>;

// Clusters of `xs`, ascending, each cluster's values ascending. A tolerance of exactly 0 gives
// one cluster per value (equal values stay apart).
std::vector<std::vector<double>> cluster_list(std::vector<double> xs, double tolerance);

// Maps each value to the number of its cluster (0, 1, ... in ascending order).
ClusterDict make_cluster_dict(std::vector<double> values, double tolerance);

// Groups copies of the objects by the clusters of `key_fn`. With `preserve_order` false the
// groups are the clusters in ascending key order, each keeping input order; with it true they
// are the runs of consecutive objects that share a cluster.
template <class T, class KeyFn>
std::vector<std::vector<T>> cluster_objects(std::span<const T> xs, KeyFn key_fn, double tolerance,
                                            bool preserve_order) {
  std::vector<std::vector<T>> groups;
  if (xs.empty()) return groups;
  std::vector<double> values;
  values.reserve(xs.size());
  for (const T& x : xs) values.push_back(key_fn(x));
  const ClusterDict dict = make_cluster_dict(values, tolerance);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (cluster, object index)
  pairs.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    auto it = dict.find(key_f64(values[i]));
    pairs.emplace_back(it == dict.end() ? 0 : it->second, i);
  }
  if (!preserve_order) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k == 0 || pairs[k].first != pairs[k - 1].first) groups.emplace_back();
    groups.back().push_back(xs[pairs[k].second]);
  }
  return groups;
}

// The overlap of two boxes, when their common part has a width and height of at least 0 and a
// positive sum (boxes sharing only a side segment overlap, a shared corner point does not).
std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b);

// True when the overlap has a positive area.
bool bbox_overlap_strict(const BBox& a, const BBox& b);

// Smallest box around the objects, NaN values ignored; no objects give (+inf, +inf, -inf, -inf).
// `Range` holds objects or pointers to objects with x0, top, x1 and bottom.
template <class Range>
BBox bbox_around(const Range& objects) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  BBox box{kInf, kInf, -kInf, -kInf};
  auto add = [&box](const auto& o) {
    box.x0 = min_ignore_nan(box.x0, o.x0);
    box.top = min_ignore_nan(box.top, o.top);
    box.x1 = max_ignore_nan(box.x1, o.x1);
    box.bottom = max_ignore_nan(box.bottom, o.bottom);
  };
  for (const auto& o : objects) {
    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(o)>>) {
      add(*o);
    } else {
      add(o);
    }
  }
  return box;
}

BBox bbox_from_words(std::span<const WordObj> words);
BBox bbox_from_chars(std::span<const CharObj* const> chars);

}  // namespace quarnel
