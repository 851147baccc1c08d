#include "table/intersections.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "table/float_order.hpp"

namespace quarnel {
namespace {

enum class EventKind : std::uint8_t { AddV = 0, QueryH = 1, RemoveV = 2 };

// One sweep event, with the sort keys of its edge copied in so the sort stays in cache.
struct Event {
  double y;
  double x0;
  double top;
  std::size_t idx;
  EventKind kind;
};

// At equal y, edges enter before queries and leave after them, so a widened span that merely
// touches a horizontal edge's top still counts.
bool event_less(const Event& a, const Event& b) {
  if (less_nan_last(a.y, b.y)) return true;
  if (less_nan_last(b.y, a.y)) return false;
  if (a.kind != b.kind) return a.kind < b.kind;
  if (less_nan_last(a.x0, b.x0)) return true;
  if (less_nan_last(b.x0, a.x0)) return false;
  if (less_nan_last(a.top, b.top)) return true;
  if (less_nan_last(b.top, a.top)) return false;
  return a.idx < b.idx;
}

// The buckets that hold at least one vertical edge, numbered densely in ascending bucket order.
// Only these are allocated, however many buckets the x span asks for; a bit per dense bucket
// marks those with active edges so that queries skip empty ones.
struct DenseBuckets {
  std::vector<std::size_t> keys;     // bucket index of each dense bucket, ascending
  std::vector<std::size_t> of_edge;  // dense bucket of each vertical edge
  std::vector<ActiveBucket> active;
  std::vector<std::uint64_t> occupied;

  void mark(std::size_t b, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (b % 64);
    if (on) {
      occupied[b / 64] |= bit;
    } else {
      occupied[b / 64] &= ~bit;
    }
  }

  // Calls f(b) for every occupied dense bucket in [lo, hi), ascending.
  template <class F>
  void for_each_occupied(std::size_t lo, std::size_t hi, F&& f) const {
    if (lo >= hi) return;
    std::size_t word = lo / 64;
    const std::size_t last_word = (hi - 1) / 64;
    std::uint64_t bits = occupied[word] & (~std::uint64_t{0} << (lo % 64));
    while (true) {
      if (word == last_word && hi % 64 != 0) bits &= ~(~std::uint64_t{0} << (hi % 64));
      while (bits != 0) {
        f(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
      }
      if (word == last_word) return;
      bits = occupied[++word];
    }
  }
};

bool edge_less(const EdgeObj& a, const EdgeObj& b, bool vertical) {
  const double a1 = vertical ? a.x0 : a.top, b1 = vertical ? b.x0 : b.top;
  if (less_nan_last(a1, b1)) return true;
  if (less_nan_last(b1, a1)) return false;
  return less_nan_last(vertical ? a.top : a.x0, vertical ? b.top : b.x0);
}

}  // namespace

struct IntersectionMap::Hit {
  VEdgeId v;
  HEdgeId h;
};

// Turns the hits into the point map without a comparison sort over all of them. Queries run in
// horizontal-id order, so each vertical edge's hits arrive in ascending horizontal id, which is
// ascending y; vertical ids ascend with x. Bucketing the hits by vertical id therefore orders
// them by (x, y) except among vertical edges sharing one x, which are merged by a small sort.
void IntersectionMap::group_hits_by_point(const std::vector<EdgeObj>& v,
                                          const std::vector<EdgeObj>& h,
                                          const std::vector<Hit>& hits, IntersectionMap& map) {
  std::vector<std::size_t> start(v.size() + 1, 0);
  for (const Hit& hit : hits) ++start[hit.v + 1];
  for (std::size_t i = 0; i < v.size(); ++i) start[i + 1] += start[i];
  std::vector<HEdgeId> by_v(hits.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const Hit& hit : hits) by_v[fill[hit.v]++] = hit.h;
  }
  map.v_.reserve(hits.size());
  map.h_.reserve(hits.size());
  std::vector<Hit> run;  // hits of vertical edges sharing one x, ordered by (y, v, h)
  for (std::size_t a = 0; a < v.size();) {
    std::size_t b = a + 1;
    while (b < v.size() && ordered_eq(v[b].x0, v[a].x0)) ++b;
    run.clear();
    for (std::size_t i = a; i < b; ++i) {
      for (std::size_t k = start[i]; k < start[i + 1]; ++k) run.push_back(Hit{i, by_v[k]});
    }
    if (b - a > 1) {
      std::sort(run.begin(), run.end(), [&h](const Hit& x, const Hit& y) {
        if (less_nan_last(h[x.h].top, h[y.h].top)) return true;
        if (less_nan_last(h[y.h].top, h[x.h].top)) return false;
        return x.v != y.v ? x.v < y.v : x.h < y.h;
      });
    }
    for (std::size_t i = 0; i < run.size();) {
      // The point takes its bits from the pair with the smallest (horizontal, vertical) id;
      // they differ from the others' at most in the sign of a zero.
      Hit rep = run[i];
      std::size_t j = i;
      for (; j < run.size() && ordered_eq(h[run[j].h].top, h[run[i].h].top); ++j) {
        if (run[j].h < rep.h || (run[j].h == rep.h && run[j].v < rep.v)) rep = run[j];
        map.v_.push_back(run[j].v);
        map.h_.push_back(run[j].h);
      }
      map.points_.push_back(TablePoint{v[rep.v].x0, h[rep.h].top});
      map.offsets_.push_back(map.v_.size());
      i = j;
    }
    a = b;
  }
}

bool point_less(TablePoint a, TablePoint b) {
  if (less_nan_last(a.x, b.x)) return true;
  if (less_nan_last(b.x, a.x)) return false;
  return less_nan_last(a.y, b.y);
}

IntersectionIdx IntersectionMap::at(std::size_t i) const {
  const std::size_t begin = offsets_[i];
  const std::size_t n = offsets_[i + 1] - begin;
  return IntersectionIdx{std::span<const VEdgeId>(v_).subspan(begin, n),
                         std::span<const HEdgeId>(h_).subspan(begin, n)};
}

std::optional<std::size_t> IntersectionMap::find(TablePoint p) const {
  const auto it = std::lower_bound(points_.begin(), points_.end(), p, point_less);
  if (it == points_.end() || !ordered_eq(it->x, p.x) || !ordered_eq(it->y, p.y)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(it - points_.begin());
}

std::pair<EdgeStore, IntersectionMap> edges_to_intersections(std::span<const EdgeObj> edges,
                                                             double x_tol, double y_tol,
                                                             const SweepLimits& limits) {
  EdgeStore store;
  for (const EdgeObj& e : edges) {
    if (e.orientation == Orientation::Vertical) store.v.push_back(e);
    if (e.orientation == Orientation::Horizontal) store.h.push_back(e);
  }
  std::stable_sort(store.v.begin(), store.v.end(),
                   [](const EdgeObj& a, const EdgeObj& b) { return edge_less(a, b, true); });
  std::stable_sort(store.h.begin(), store.h.end(),
                   [](const EdgeObj& a, const EdgeObj& b) { return edge_less(a, b, false); });
  const std::vector<EdgeObj>& v = store.v;
  const std::vector<EdgeObj>& h = store.h;
  IntersectionMap map;

  const std::optional<BucketParams> params = bucket_params_for_edges(v, x_tol);
  if (!params || h.empty()) return {std::move(store), std::move(map)};
  const auto [min_x, width, count] = *params;

  std::vector<Event> events;
  events.reserve(2 * v.size() + h.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    events.push_back(Event{v[i].top - y_tol, v[i].x0, v[i].top, i, EventKind::AddV});
    events.push_back(Event{v[i].bottom + y_tol, v[i].x0, v[i].top, i, EventKind::RemoveV});
  }
  for (std::size_t j = 0; j < h.size(); ++j) {
    events.push_back(Event{h[j].top, h[j].x0, h[j].top, j, EventKind::QueryH});
  }
  // The keys end with the unique (kind, idx), so this order is total and equals a stable sort.
  std::sort(events.begin(), events.end(), event_less);

  DenseBuckets buckets;
  buckets.of_edge.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    buckets.of_edge[i] = bucket_index(v[i].x0, min_x, width, count);
  }
  buckets.keys = buckets.of_edge;
  std::sort(buckets.keys.begin(), buckets.keys.end());
  buckets.keys.erase(std::unique(buckets.keys.begin(), buckets.keys.end()), buckets.keys.end());
  for (std::size_t& b : buckets.of_edge) {
    b = static_cast<std::size_t>(std::lower_bound(buckets.keys.begin(), buckets.keys.end(), b) -
                                 buckets.keys.begin());
  }
  buckets.active.resize(buckets.keys.size());
  buckets.occupied.assign((buckets.keys.size() + 63) / 64, 0);
  std::vector<std::optional<ActiveEntry>> active_slots(v.size());

  std::vector<IntersectionMap::Hit> hits;
  std::uint64_t block_tests = 0;
  bool over_limit = false;
  for (const Event& ev : events) {
    if (over_limit) break;
    switch (ev.kind) {
      case EventKind::AddV: {
        const std::size_t b = buckets.of_edge[ev.idx];
        active_slots[ev.idx] = ActiveEntry{b, buckets.active[b].insert(ev.idx, v[ev.idx])};
        buckets.mark(b, true);
        break;
      }
      case EventKind::RemoveV: {
        const std::optional<ActiveEntry> entry = active_slots[ev.idx];
        remove_active_entry(buckets.active, active_slots, ev.idx);
        if (entry && buckets.active[entry->bucket].len == 0) buckets.mark(entry->bucket, false);
        break;
      }
      case EventKind::QueryH: {
        const EdgeObj& e = h[ev.idx];
        const double x_min = e.x0 - x_tol;
        const double x_max = e.x1 + x_tol;
        const auto [start, end] = bucket_range(x_min, x_max, min_x, width, count);
        const auto lo = std::lower_bound(buckets.keys.begin(), buckets.keys.end(), start);
        const auto hi = std::upper_bound(lo, buckets.keys.end(), end);
        const auto first = static_cast<std::size_t>(lo - buckets.keys.begin());
        const auto past = static_cast<std::size_t>(hi - buckets.keys.begin());
        // The occupancy words scanned count like blocks: a long edge over many buckets whose
        // edges are all inactive still costs a word per 64 buckets.
        block_tests += (past - first) / 64 + 1;
        if (block_tests > limits.max_block_tests) {
          over_limit = true;
          break;
        }
        buckets.for_each_occupied(first, past, [&](std::size_t b) {
          const ActiveBucket& bucket = buckets.active[b];
          if (over_limit) return;
          block_tests += bucket.active_blocks.size();
          if (block_tests > limits.max_block_tests) {
            over_limit = true;
            return;
          }
          for (const std::size_t block_index : bucket.active_blocks) {
            const AoSoABlock& block = bucket.blocks[block_index];
            const auto match = match_v_edges_simd4(block.tops, block.bottoms, block.x0s, e.top,
                                                   x_min, x_max, y_tol);
            for (std::uint8_t lane = 0; lane < 4; ++lane) {
              if (!match[lane] || (block.mask & (1u << lane)) == 0) continue;
              if (hits.size() >= limits.max_pairs) {
                over_limit = true;
                return;
              }
              hits.push_back(IntersectionMap::Hit{block.ids[lane], ev.idx});
            }
          }
        });
        break;
      }
    }
  }

  // A page past a limit is hostile or broken beyond use: it gets no intersections rather than
  // those of its upper part, whose cells could close on the wrong corners.
  if (over_limit) return {std::move(store), std::move(map)};
  IntersectionMap::group_hits_by_point(v, h, hits, map);
  return {std::move(store), std::move(map)};
}

}  // namespace quarnel
