#include "layout/textbox_grouping.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <queue>
#include <tuple>

#include "layout/spatial_tree.hpp"
#include "limits.hpp"
#include "utils/plane.hpp"

namespace quarnel {

namespace {

enum class PairMode : std::uint8_t { InitialIJ, GroupOther };

// One heap entry: a candidate pair, or a pair of tree nodes not yet opened (a frontier entry).
// Hostile pages fill the heap with millions of entries before the work budget ends the search,
// so an entry is kept to 32 bytes: ids and indices are below 2^32 (a page has at most a few
// hundred thousand boxes, and the grouping refuses more than kMaxGroupedElements), and the
// "no second id" marker becomes the largest 32-bit value, which keeps the order of keys.
struct BestEntry {
  std::int64_t dist = 0;
  std::uint32_t id1 = 0;
  std::uint32_t id2 = 0;
  // Pair: element indices. Frontier: node indices.
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t group_idx = 0;  // GroupOther frontier: the group's element; its id is id1
  bool skip_isany = false;
  bool is_pair = false;  // frontier entries come first on equal keys
  PairMode mode = PairMode::InitialIJ;  // frontier only; InitialIJ walks the static tree
};
static_assert(sizeof(BestEntry) == 32);

constexpr std::size_t kMaxGroupedElements = std::size_t{1} << 30;

std::uint32_t narrow_id(std::uint64_t id) {
  return id >= kNoSecondId || id >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(id);
}
std::uint32_t narrow_index(std::size_t i) {
  return static_cast<std::uint32_t>(i);
}

struct HeapAfter {
  bool operator()(const BestEntry& x, const BestEntry& y) const {
    return std::tie(x.skip_isany, x.dist, x.id1, x.id2, x.is_pair) >
           std::tie(y.skip_isany, y.dist, y.id1, y.id2, y.is_pair);
  }
};

Rect union_box(const Rect& a, const Rect& b) {
  return a.united(b);
}
double rect_area(const Rect& r) {
  return (r.x1 - r.x0) * (r.y1 - r.y0);
}

// The group an element left alone ends in: its own, or a new one holding it.
LTTextGroup alone_in_group(TextGroupElement& el) {
  if (LTTextGroup* g = el.group()) return std::move(*g);
  LTComponent c = el.bbox();
  if (std::isnan(c.x0)) c.x0 = kMaxDouble;
  if (std::isnan(c.y0)) c.y0 = kMaxDouble;
  if (std::isnan(c.x1)) c.x1 = -kMaxDouble;
  if (std::isnan(c.y1)) c.y1 = -kMaxDouble;
  std::vector<TextGroupElement> one;
  one.push_back(std::move(el));
  LTTextGroup w(std::move(one), false);
  w.component = c;
  return w;
}

// One element has no pair to merge: the search would set up its trees and heap for nothing,
// which on pages of a single box costs more than laying out the page.
std::vector<LTTextGroup> group_of_one(std::vector<TextGroupElement>& elements) {
  std::vector<LTTextGroup> out;
  out.push_back(alone_in_group(elements.front()));
  return out;
}

class Grouper {
 public:
  Grouper(std::vector<TextGroupElement> input, bool prune, std::uint64_t max_work)
      : max_work_(max_work), prune_(prune) {
    const std::size_t n = input.size();
    // Heap entries hold 32-bit indices (2n - 1 elements, fewer tree nodes). So many boxes
    // could never be held in memory anyway; they are refused the way exhausted memory is.
    if (n > kMaxGroupedElements) throw std::bad_alloc();
    const std::size_t cap = 2 * n - 1;
    elements_.reserve(cap);
    ids_.reserve(cap);
    bboxes_.reserve(cap);
    areas_.reserve(cap);
    done_.reserve(cap);
    spatial_.reserve(cap);
    std::vector<PlaneElem> plane_items;
    plane_items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const LTComponent c = input[i].bbox();
      const Rect r = c.bbox();
      elements_.emplace_back(std::move(input[i]));
      ids_.push_back(i);
      bboxes_.push_back(r);
      areas_.push_back(rect_area(r));
      done_.push_back(false);
      spatial_.emplace_back(r, i);
      plane_items.push_back(PlaneElem{r, i});
    }
    next_id_ = n;
    input_count_ = n;
    plane_.extend(plane_items);
    auto [nodes, root] = SpatialNode::build(spatial_);
    static_nodes_ = std::move(nodes);
    live_ = n;
    static_parent_.assign(static_nodes_.size(), kNoNode);
    static_live_.assign(static_nodes_.size(), 0);
    static_leaf_of_.assign(n, 0);
    for (std::size_t k = 0; k < static_nodes_.size(); ++k) {
      const SpatialNode& node = static_nodes_[k];
      static_live_[k] = node.count;
      if (node.is_leaf()) {
        for (std::size_t e : node.element_indices) static_leaf_of_[e] = k;
      } else {
        static_parent_[*node.left_child] = k;
        static_parent_[*node.right_child] = k;
      }
    }
    dynamic_ = DynamicSpatialTree::build(spatial_, n);
    const SpatialNode& r = static_nodes_[root];
    if (r.count >= 2) {
      push_frontier(root, root, PairMode::InitialIJ, 0, r.stats.min_py_id,
                    r.stats.second_min_py_id);
    }
  }

  // The groups, or, when the work budget runs out first, the input elements untouched and in
  // their input order (merges are only recorded during the search, and applied at its end).
  std::expected<std::vector<LTTextGroup>, std::vector<TextGroupElement>> run() {
    // Once a single element is left no pair can merge; what the heap still holds changes nothing.
    while (!heap_.empty() && (live_ > 1 || !prune_)) {
      if (work_ > max_work_) return std::unexpected(take_inputs());
      BestEntry e = heap_.top();
      heap_.pop();
      ++work_;
      if (!e.is_pair) {
        expand(e);
        continue;
      }
      if (done_[e.a] || done_[e.b]) continue;
      const Rect u = union_box(bboxes_[e.a], bboxes_[e.b]);
      if (!e.skip_isany) {
        const std::size_t e1 = e.a, e2 = e.b;
        const bool blocked = plane_.any_with_indices(u, [&](const PlaneElem& p) {
          ++work_;
          return p.idx != e1 && p.idx != e2 && !done_[p.idx];
        });
        if (blocked) {
          e.skip_isany = true;
          heap_.push(e);
          ++work_;
          continue;
        }
      }
      merge(e, u);
    }
    apply_merges();
    std::vector<LTTextGroup> out;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (done_[i] || !elements_[i]) continue;
      out.push_back(alone_in_group(*elements_[i]));
    }
    return out;
  }

  std::uint64_t work() const { return work_; }

 private:
  struct Merge {
    std::size_t a = 0, b = 0;
  };

  std::vector<TextGroupElement> take_inputs() {
    std::vector<TextGroupElement> out;
    out.reserve(input_count_);
    for (std::size_t i = 0; i < input_count_; ++i) out.push_back(std::move(*elements_[i]));
    return out;
  }

  // Builds the recorded merges in order: each new group takes its two elements out of their
  // slots, so the result is that of merging as the search goes.
  void apply_merges() {
    for (const Merge& m : merges_) {
      const bool vertical = elements_[m.a]->is_vertical() || elements_[m.b]->is_vertical();
      std::vector<TextGroupElement> pair;
      pair.reserve(2);
      pair.push_back(std::move(*elements_[m.a]));
      elements_[m.a].reset();
      pair.push_back(std::move(*elements_[m.b]));
      elements_[m.b].reset();
      elements_.emplace_back(
          TextGroupElement(std::make_unique<LTTextGroup>(std::move(pair), vertical)));
    }
    merges_.clear();
  }

  void push_pair(std::size_t e1, std::size_t e2, std::int64_t dist) {
    BestEntry p;
    p.is_pair = true;
    p.dist = dist;
    p.id1 = narrow_id(ids_[e1]);
    p.id2 = narrow_id(ids_[e2]);
    p.a = narrow_index(e1);
    p.b = narrow_index(e2);
    heap_.push(p);
    ++work_;
  }

  void push_frontier(std::size_t na, std::size_t nb, PairMode mode, std::size_t gidx,
                     std::uint64_t id1, std::uint64_t id2) {
    const auto& nodes = mode == PairMode::InitialIJ ? static_nodes_ : dynamic_.nodes;
    BestEntry f;
    f.dist = f64_total_key(calc_dist_lower_bound(nodes[na].stats, nodes[nb].stats));
    f.id1 = narrow_id(id1);
    f.id2 = narrow_id(id2);
    f.a = narrow_index(na);
    f.b = narrow_index(nb);
    f.mode = mode;
    f.group_idx = narrow_index(gidx);
    if (may_yield(f)) {
      heap_.push(f);
      ++work_;
    }
  }

  std::int64_t dist(std::size_t x, std::size_t y) const {
    return dist_key_from_geom(bboxes_[x], bboxes_[y], areas_[x], areas_[y]);
  }

  // Whether an unopened node pair can still yield a pair. Entries that cannot are dropped: an
  // input box never comes back to life and the static tree never grows, and every entry of a
  // merged group's search yields nothing at the leaves. The pairs produced, and their order,
  // are unchanged.
  bool may_yield(const BestEntry& e) const {
    if (!prune_) return true;
    if (e.mode == PairMode::GroupOther) return !done_[e.group_idx];
    if (e.a == e.b) return static_live_[e.a] >= 2;
    return static_live_[e.a] > 0 && static_live_[e.b] > 0;
  }

  void mark_done(std::size_t idx) {
    done_[idx] = true;
    --live_;
    if (idx < static_leaf_of_.size())
      for (std::size_t k = static_leaf_of_[idx]; k != kNoNode; k = static_parent_[k])
        --static_live_[k];
  }

  void expand(const BestEntry& e) {
    if (!may_yield(e)) return;
    const bool initial = e.mode == PairMode::InitialIJ;
    // Only the heap grows while a node pair is opened; the node references stay valid.
    const std::vector<SpatialNode>& nodes = initial ? static_nodes_ : dynamic_.nodes;
    const SpatialNode& a = nodes[e.a];
    const SpatialNode& b = nodes[e.b];
    if (a.is_leaf() && b.is_leaf()) {
      if (initial && e.a == e.b) {
        const auto& ix = a.element_indices;
        for (std::size_t i = 0; i < ix.size(); ++i)
          for (std::size_t j = i + 1; j < ix.size(); ++j)
            if (!done_[ix[i]] && !done_[ix[j]]) push_pair(ix[i], ix[j], dist(ix[i], ix[j]));
      } else if (initial) {
        for (std::size_t x : a.element_indices)
          for (std::size_t y : b.element_indices) {
            if (done_[x] || done_[y]) continue;
            const std::int64_t d = dist(x, y);
            if (ids_[x] <= ids_[y])
              push_pair(x, y, d);
            else
              push_pair(y, x, d);
          }
      } else {
        const std::size_t g = e.group_idx;
        if (!dynamic_.contains_elem(e.a, g) || done_[g]) return;
        for (std::size_t y : b.element_indices)
          if (y != g && !done_[y]) push_pair(g, y, dist(g, y));
      }
      return;
    }
    const bool split_a = !a.is_leaf() && a.count >= b.count;
    const SpatialNode& s = split_a ? a : b;
    const std::size_t L = *s.left_child, R = *s.right_child;
    const std::uint64_t lmin = nodes[L].stats.min_py_id, rmin = nodes[R].stats.min_py_id;
    if (initial && e.a == e.b) {
      const NodeStats ls = nodes[L].stats, rs = nodes[R].stats;
      const std::size_t lc = nodes[L].count, rc = nodes[R].count;
      if (lc >= 2) push_frontier(L, L, e.mode, 0, ls.min_py_id, ls.second_min_py_id);
      if (rc >= 2) push_frontier(R, R, e.mode, 0, rs.min_py_id, rs.second_min_py_id);
      push_frontier(L, R, e.mode, 0, std::min(lmin, rmin), std::max(lmin, rmin));
    } else if (initial) {
      const std::size_t o = split_a ? e.b : e.a;
      const std::uint64_t omin = nodes[o].stats.min_py_id;
      push_frontier(L, o, e.mode, 0, std::min(lmin, omin), std::max(lmin, omin));
      push_frontier(R, o, e.mode, 0, std::min(rmin, omin), std::max(rmin, omin));
    } else if (split_a) {
      const std::size_t c = dynamic_.contains_elem(L, e.group_idx) ? L : R;
      push_frontier(c, e.b, e.mode, e.group_idx, e.id1, nodes[e.b].stats.min_py_id);
    } else {
      push_frontier(e.a, L, e.mode, e.group_idx, e.id1, lmin);
      push_frontier(e.a, R, e.mode, e.group_idx, e.id1, rmin);
    }
  }

  void merge(const BestEntry& e, const Rect& u) {
    mark_done(e.a);
    mark_done(e.b);
    // Merged elements can never block a pair again; left in the plane, every later overlap
    // test would step over them (and over the chain of groups that nest inside a large union).
    plane_.remove_at(e.a);
    plane_.remove_at(e.b);
    const std::size_t idx = bboxes_.size();
    const std::uint64_t id = next_id_++;
    merges_.push_back({e.a, e.b});
    plane_.add(PlaneElem{u, idx});
    bboxes_.push_back(u);
    areas_.push_back(rect_area(u));
    ids_.push_back(id);
    done_.push_back(false);
    ++live_;
    spatial_.emplace_back(u, id);
    const std::size_t leaf = dynamic_.insert(spatial_, idx, u, id);
    push_frontier(leaf, dynamic_.root, PairMode::GroupOther, idx, id,
                  dynamic_.nodes[dynamic_.root].stats.min_py_id);
  }

  // Slots of the input elements, then of the groups once the recorded merges are applied.
  std::vector<std::optional<TextGroupElement>> elements_;
  std::size_t input_count_ = 0;
  std::vector<Merge> merges_;
  std::uint64_t max_work_ = 0;
  std::uint64_t work_ = 0;
  std::vector<std::uint64_t> ids_;
  std::vector<Rect> bboxes_;
  std::vector<double> areas_;
  std::vector<bool> done_;
  std::vector<SpatialElement> spatial_;
  Plane<PlaneElem> plane_;
  std::vector<SpatialNode> static_nodes_;
  DynamicSpatialTree dynamic_;
  std::priority_queue<BestEntry, std::vector<BestEntry>, HeapAfter> heap_;
  std::uint64_t next_id_ = 0;
  bool prune_ = true;
  std::size_t live_ = 0;
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
  std::vector<std::size_t> static_parent_;
  std::vector<std::size_t> static_live_;     // live input boxes below each static node
  std::vector<std::size_t> static_leaf_of_;  // static leaf of each input box
};

}  // namespace

std::int64_t dist_key_from_geom(const Rect& a, const Rect& b, double area_a, double area_b) {
  const double w = nan_max(a.x1, b.x1) - nan_min(a.x0, b.x0);
  const double h = nan_max(a.y1, b.y1) - nan_min(a.y0, b.y0);
  return f64_total_key(std::fma(w, h, -area_a) - area_b);
}

std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> elements) {
  if (elements.empty()) return {};
  if (elements.size() == 1) return group_of_one(elements);
  return *Grouper(std::move(elements), true, std::numeric_limits<std::uint64_t>::max()).run();
}

std::expected<std::vector<LTTextGroup>, std::vector<TextGroupElement>> group_textboxes_bounded(
    std::vector<TextGroupElement> elements, std::uint64_t max_work, std::uint64_t* work) {
  if (work) *work = 0;
  if (elements.empty()) return std::vector<LTTextGroup>{};
  if (elements.size() > kMaxGroupedElements) return std::unexpected(std::move(elements));
  if (elements.size() == 1) return group_of_one(elements);
  Grouper g(std::move(elements), true, max_work);
  auto out = g.run();
  if (work) *work = g.work();
  return out;
}

std::vector<LTTextGroup> detail::group_textboxes_unpruned(std::vector<TextGroupElement> elements) {
  if (elements.empty()) return {};
  if (elements.size() == 1) return group_of_one(elements);
  return *Grouper(std::move(elements), false, std::numeric_limits<std::uint64_t>::max()).run();
}

}  // namespace quarnel
