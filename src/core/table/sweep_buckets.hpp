// The active set of the intersection sweep: vertical edges bucketed by x, four to a block, so
// that a horizontal edge tests only the edges within its x reach, four at a time.
//
// Invariants of a bucket between events: every block has a non-zero mask (an emptied block is
// removed at once, its place filled by the last block); `active_blocks` names each block once;
// `free` holds exactly the clear lanes of the existing blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "table/table_types.hpp"

namespace quarnel {

using VEdgeId = std::size_t;
using HEdgeId = std::size_t;

struct BucketParams {
  double min_x = 0.0;
  double bucket_width = 0.0;
  std::size_t bucket_count = 0;
};

// Buckets covering the x0 of the vertical edges widened by `x_tol`; nothing when there is no
// vertical edge, their x span is not finite, or the width comes out infinite. The count is the
// exact (saturated) number of buckets the span asks for; the sweep allocates only the buckets
// that hold an edge, so a huge count costs nothing.
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> edges, double x_tol);

// The bucket of x: never decreasing in x, clamped to [0, bucket_count - 1].
std::size_t bucket_index(double x, double min_x, double bucket_width, std::size_t bucket_count);

// The inclusive range of buckets a query over [x_min, x_max] visits, as (smaller, larger).
std::pair<std::size_t, std::size_t> bucket_range(double x_min, double x_max, double min_x,
                                                 double bucket_width, std::size_t bucket_count);

// Four lanes of active vertical edges, stored field by field. Lanes whose mask bit is clear hold
// stale values that are never reported.
struct AoSoABlock {
  std::array<double, 4> tops{};
  std::array<double, 4> bottoms{};
  std::array<double, 4> x0s{};
  std::array<VEdgeId, 4> ids{};
  std::uint8_t mask = 0;
};

struct ActiveSlot {
  std::size_t block = 0;
  std::uint8_t lane = 0;
};

class ActiveBucket {
 public:
  ActiveSlot insert(VEdgeId id, const EdgeObj& edge);
  // Frees the slot; returns the new index of the block moved into an emptied block's place.
  std::optional<std::size_t> remove(ActiveSlot slot);

  std::vector<AoSoABlock> blocks;
  std::vector<ActiveSlot> free;
  std::vector<std::size_t> active_blocks;
  std::size_t len = 0;
};

// For each lane: top <= h_top + y_tol, bottom >= h_top - y_tol, x_min <= x0 <= x_max.
std::array<bool, 4> match_v_edges_simd4(const std::array<double, 4>& tops,
                                        const std::array<double, 4>& bottoms,
                                        const std::array<double, 4>& x0s, double h_top,
                                        double x_min, double x_max, double y_tol);

// Where an active vertical edge sits: its bucket (an index into the sweep's bucket list) and
// slot.
struct ActiveEntry {
  std::size_t bucket = 0;
  ActiveSlot slot;
};

// Takes vertical edge `v_idx` out of the active set; stale or out-of-range entries are ignored.
void remove_active_entry(std::vector<ActiveBucket>& active,
                         std::vector<std::optional<ActiveEntry>>& active_slots, VEdgeId v_idx);

}  // namespace quarnel
