// The inputs of table finding from a recorded page: characters and ruling edges in top-left page
// coordinates, clipped to the page box when it differs from the media box; and whether a page
// without rulings may be skipped.
#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "arena/arena_page.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"

namespace quarnel {

// The page's characters and edges, in page order.
struct TableInputs {
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
};

// A page without rulings has no ruled tables; it is still searched when a strategy reads text,
// unless the policy says otherwise.
bool should_skip_tables(const TableSettings& settings, bool has_edges);

double page_height(const PageGeometry& geom);
std::pair<double, double> mb_offsets(const PageGeometry& geom);
BBox to_top_left_bbox(double x0, double y0, double x1, double y1, const PageGeometry& geom);
// Equal when every number differs by less than 1e-6 (a NaN counts as a difference).
bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b);
std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop_bbox);
std::optional<EdgeObj> clip_edge_to_bbox(const EdgeObj& edge, const BBox& crop);
void visit_item(const ArenaItem& item, const PageGeometry& geom,
                const std::optional<BBox>& crop_bbox, std::vector<CharObj>& chars,
                std::vector<EdgeObj>& edges);

TableInputs collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom);

}  // namespace quarnel
