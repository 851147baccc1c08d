#include "table/cluster.hpp"

namespace quarnel {

std::vector<std::vector<double>> cluster_list(std::vector<double> xs, double tolerance) {
  std::stable_sort(xs.begin(), xs.end(), less_nan_last);
  std::vector<std::vector<double>> clusters;
  if (tolerance == 0.0 || xs.size() < 2) {
    clusters.reserve(xs.size());
    for (double x : xs) clusters.push_back({x});
    return clusters;
  }
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // A NaN on either side fails the comparison and opens a new cluster.
    if (i == 0 || !(xs[i] <= xs[i - 1] + tolerance)) clusters.emplace_back();
    clusters.back().push_back(xs[i]);
  }
  return clusters;
}

ClusterDict make_cluster_dict(std::vector<double> values, double tolerance) {
  if (values.size() >= 2) {
    std::stable_sort(values.begin(), values.end(), less_nan_last);
    // Equal neighbours collapse to one; infinities of one sign stay (their difference is NaN).
    std::size_t kept = 1;
    for (std::size_t i = 1; i < values.size(); ++i) {
      if (values[i] - values[kept - 1] != 0.0) values[kept++] = values[i];
    }
    values.resize(kept);
  }
  ClusterDict dict;
  dict.reserve(values.size());
  const auto clusters = cluster_list(std::move(values), tolerance);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // A later cluster overwrites an equal key (every NaN is one key).
    for (double v : clusters[i]) dict[key_f64(v)] = i;
  }
  return dict;
}

std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) {
  const BBox o{max_ignore_nan(a.x0, b.x0), max_ignore_nan(a.top, b.top), min_ignore_nan(a.x1, b.x1),
               min_ignore_nan(a.bottom, b.bottom)};
  const double width = o.x1 - o.x0;
  const double height = o.bottom - o.top;
  if (width >= 0.0 && height >= 0.0 && width + height > 0.0) return o;
  return std::nullopt;
}

bool bbox_overlap_strict(const BBox& a, const BBox& b) {
  const auto o = bbox_overlap(a, b);
  return o && o->x0 < o->x1 && o->top < o->bottom;
}

BBox bbox_from_words(std::span<const WordObj> words) {
  return bbox_around(words);
}

BBox bbox_from_chars(std::span<const CharObj* const> chars) {
  return bbox_around(chars);
}

}  // namespace quarnel
