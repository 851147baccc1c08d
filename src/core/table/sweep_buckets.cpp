/*
 * Keeps the vertical edges that a sweep line currently crosses, grouped by x so that a query can
 * pass over those out of reach. The bucket functions turn x positions into bucket numbers, and an
 * ActiveBucket packs its edges four to a block for lane-wise comparison. Emptying a block can move
 * another into its place, so removal goes through remove_active_entry, which corrects the slots
 * held outside the bucket.
 */
#include "table/sweep_buckets.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "table/float_order.hpp"

namespace quarnel {

// For x0 values 10 and 100 with x_tol 3, min_x becomes 7, the span 96 and the width 6, which gives
// 96 / 6 + 1 = 17 buckets. A NaN x0 leaves the bounds alone; if no number is found they stay
// infinite and the result is empty.
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> edges, double x_tol) {
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  std::size_t count = 0;
  for (const EdgeObj& e : edges) {
    if (e.orientation != Orientation::Vertical) continue;
    min_x = min_ignore_nan(min_x, e.x0);
    max_x = max_ignore_nan(max_x, e.x0);
    ++count;
  }
  if (count == 0 || !std::isfinite(min_x) || !std::isfinite(max_x)) return std::nullopt;
  min_x = min_x - x_tol;
  max_x = max_x + x_tol;
  const double span = max_ignore_nan(max_x - min_x, 0.0);
  const double bucket_width = x_tol > 0.0 ? max_ignore_nan(2.0 * x_tol, 1e-6)
                                          : max_ignore_nan(span / static_cast<double>(count), 1.0);
  if (bucket_width == std::numeric_limits<double>::infinity()) return std::nullopt;
  std::size_t bucket_count = saturating_to_size(std::floor(span / bucket_width));
  // The extra bucket takes in the right end of the span; the test stops the count from wrapping to
  // 0.
  if (bucket_count != std::numeric_limits<std::size_t>::max()) ++bucket_count;
  return BucketParams{min_x, bucket_width, bucket_count};
}

std::size_t bucket_index(double x, double min_x, double bucket_width, std::size_t bucket_count) {
  if (x <= min_x) return 0;
  const double raw = std::floor((x - min_x) / bucket_width);
  if (!std::isfinite(raw)) return 0;
  const std::int64_t index = saturating_to_i64(raw);
  if (index < 0) return 0;
  const std::size_t last = bucket_count == 0 ? 0 : bucket_count - 1;
  return std::min(static_cast<std::size_t>(index), last);
}

std::pair<std::size_t, std::size_t> bucket_range(double x_min, double x_max, double min_x,
                                                 double bucket_width, std::size_t bucket_count) {
  const std::size_t a = bucket_index(x_min, min_x, bucket_width, bucket_count);
  const std::size_t b = bucket_index(x_max, min_x, bucket_width, bucket_count);
  // Both ends are inclusive and come out ascending even when x_max lies below x_min.
  return {std::min(a, b), std::max(a, b)};
}

// The most recently freed lane is reused before a new block is added. The returned slot holds
// until a remove relocates its block.
ActiveSlot ActiveBucket::insert(VEdgeId id, const EdgeObj& edge) {
  ActiveSlot slot;
  if (!free.empty()) {
    slot = free.back();
    free.pop_back();
    AoSoABlock& b = blocks[slot.block];
    b.tops[slot.lane] = edge.top;
    b.bottoms[slot.lane] = edge.bottom;
    b.x0s[slot.lane] = edge.x0;
    b.ids[slot.lane] = id;
    b.mask = static_cast<std::uint8_t>(b.mask | (1u << slot.lane));
  } else {
    AoSoABlock b;
    b.tops[0] = edge.top;
    b.bottoms[0] = edge.bottom;
    b.x0s[0] = edge.x0;
    b.ids[0] = id;
    b.mask = 1;
    const std::size_t index = blocks.size();
    blocks.push_back(b);
    active_blocks.push_back(index);
    // Pushed in reverse so that the next inserts fill lanes 1, 2, 3 in turn.
    for (std::uint8_t lane = 3; lane >= 1; --lane) free.push_back(ActiveSlot{index, lane});
    slot = ActiveSlot{index, 0};
  }
  ++len;
  return slot;
}

// Returns the index that now holds a relocated block, or nothing if no block moved. An empty lane
// or a slot out of range changes nothing.
std::optional<std::size_t> ActiveBucket::remove(ActiveSlot slot) {
  if (slot.block >= blocks.size() || slot.lane > 3) return std::nullopt;
  AoSoABlock& b = blocks[slot.block];
  const auto bit = static_cast<std::uint8_t>(1u << slot.lane);
  if ((b.mask & bit) == 0) return std::nullopt;
  // Only the mask bit is cleared; the lane's old coordinates remain, so readers must test the
  // mask.
  b.mask = static_cast<std::uint8_t>(b.mask & ~bit);
  if (len > 0) --len;
  if (b.mask != 0) {
    free.push_back(slot);
    return std::nullopt;
  }

  // The block is empty: forget its free lanes and fill its place with the last block, so that
  // blocks never leave holes.
  const std::size_t removed = slot.block;
  std::erase_if(free, [removed](const ActiveSlot& s) { return s.block == removed; });
  const auto pos = std::find(active_blocks.begin(), active_blocks.end(), removed);
  if (pos != active_blocks.end()) {
    *pos = active_blocks.back();
    active_blocks.pop_back();
  }
  const std::size_t last = blocks.size() - 1;
  if (removed == last) {
    blocks.pop_back();
    return std::nullopt;
  }
  // With blocks 0, 1 and 2, emptying block 0 copies 2 into 0, and both lists must then say 0 where
  // they said 2.
  blocks[removed] = blocks[last];
  blocks.pop_back();
  for (std::size_t& a : active_blocks) {
    if (a == last) a = removed;
  }
  for (ActiveSlot& s : free) {
    if (s.block == last) s.block = removed;
  }
  return removed;
}

// Bounds are inclusive and a NaN coordinate fails. With h_top 50 and y_tol 3, a top of 53 still
// matches. Empty lanes are compared too, so the caller has to apply the mask.
std::array<bool, 4> match_v_edges_simd4(const std::array<double, 4>& tops,
                                        const std::array<double, 4>& bottoms,
                                        const std::array<double, 4>& x0s, double h_top,
                                        double x_min, double x_max, double y_tol) {
  const double lo = h_top - y_tol;
  const double hi = h_top + y_tol;
  std::array<bool, 4> hits{};
  // Branch-free so that the compiler emits packed comparisons (SSE2 compares two lanes at once).
  for (std::size_t i = 0; i < 4; ++i) {
    hits[i] = (tops[i] <= hi) & (bottoms[i] >= lo) & (x0s[i] >= x_min) & (x0s[i] <= x_max);
  }
  return hits;
}

void remove_active_entry(std::vector<ActiveBucket>& active,
                         std::vector<std::optional<ActiveEntry>>& active_slots, VEdgeId v_idx) {
  if (v_idx >= active_slots.size()) return;
  const std::optional<ActiveEntry> entry = active_slots[v_idx];
  active_slots[v_idx].reset();
  if (!entry || entry->bucket >= active.size()) return;
  ActiveBucket& bucket = active[entry->bucket];
  const std::optional<std::size_t> moved = bucket.remove(entry->slot);
  if (!moved || *moved >= bucket.blocks.size()) return;
  const AoSoABlock& b = bucket.blocks[*moved];
  for (std::uint8_t lane = 0; lane < 4; ++lane) {
    if ((b.mask & (1u << lane)) == 0) continue;
    const VEdgeId id = b.ids[lane];
    // Edges keep their lanes in the move, so only the block number changes.
    if (id < active_slots.size() && active_slots[id]) active_slots[id]->slot.block = *moved;
  }
}

}  // namespace quarnel
