/*
 * Turns recorded page items into characters and edges for the table search.
 * collect_table_objects_from_arena decides once whether to crop, then visit_item walks the items,
 * descending into figures, and appends to the two output lists. Each shape is first flipped from
 * y-up to y-down coordinates and only then clipped, because the crop box is in top-left
 * coordinates.
 */
#include "table/table_input.hpp"

#include <cmath>

#include "table/cluster.hpp"
#include "table/edges.hpp"

namespace quarnel {
namespace {

// Without a crop box the edge goes in as it is; with one, an edge that misses the box is dropped.
void append_edge(const EdgeObj& e, const std::optional<BBox>& crop, std::vector<EdgeObj>& out) {
  if (!crop) {
    out.push_back(e);
  } else if (auto clipped = clip_edge_to_bbox(e, *crop)) {
    out.push_back(*clipped);
  }
}

// The point form of to_top_left_bbox. Both must use the same shift and flip, or curves would no
// longer line up with lines and rects.
TablePoint to_top_left_point(const Point& p, const PageGeometry& geom) {
  const auto [ox, oy] = mb_offsets(geom);
  return TablePoint{p.x + ox, (page_height(geom) - p.y) + oy};
}

}  // namespace

bool should_skip_tables(const TableSettings& settings, bool has_edges) {
  // A page with edges is searched whatever the policy says.
  if (has_edges) return false;
  switch (settings.probe_policy) {
    case TableProbePolicy::Always: return true;
    case TableProbePolicy::Never: return false;
    // Words can supply edges on a page that has none, so Auto skips only when neither strategy
    // reads text.
    case TableProbePolicy::Auto: return !uses_text_strategy(settings);
  }
  // Reached only for a value outside the enumerators; the page is then searched.
  return false;
}

double page_height(const PageGeometry& geom) {
  return geom.mediabox[3] - geom.mediabox[1];
}

std::pair<double, double> mb_offsets(const PageGeometry& geom) {
  return {geom.mediabox[0], geom.mediabox[1]};
}

// The flip swaps the roles of y0 and y1: on a media box {0, 0, 600, 800}, y0 = 100 and y1 = 120
// become bottom = 700 and top = 680. The caller must pass y0 <= y1, or top would come out greater
// than bottom.
BBox to_top_left_bbox(double x0, double y0, double x1, double y1, const PageGeometry& geom) {
  const double h = page_height(geom);
  const auto [ox, oy] = mb_offsets(geom);
  return BBox{x0 + ox, (h - y1) + oy, x1 + ox, (h - y0) + oy};
}

bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    // Written as a negated < because a NaN makes the comparison false; a plain >= would let it
    // pass as equal.
    if (!(std::fabs(a[i] - b[i]) < 1e-6)) return false;
  }
  return true;
}

std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop_bbox) {
  BBox box = to_top_left_bbox(ch.bbox.x0, ch.bbox.y0, ch.bbox.x1, ch.bbox.y1, geom);
  // A character cut by the crop box keeps only its inside part, and the width and height below are
  // those of that part, while `size` stays as recorded.
  if (crop_bbox) {
    auto clipped = bbox_overlap(box, *crop_bbox);
    if (!clipped) return std::nullopt;
    box = *clipped;
  }
  CharObj c;
  c.text = ch.text;
  c.x0 = box.x0;
  c.x1 = box.x1;
  c.top = box.top;
  c.bottom = box.bottom;
  c.doctop = geom.initial_doctop + box.top;
  c.width = box.x1 - box.x0;
  c.height = box.bottom - box.top;
  c.size = ch.size;
  c.upright = ch.upright;
  return c;
}

// Orientation and object type carry over from the input; width and height are worked out again so
// that they agree with the clipped ends.
std::optional<EdgeObj> clip_edge_to_bbox(const EdgeObj& edge, const BBox& crop) {
  auto o = bbox_overlap(edge.bbox(), crop);
  if (!o) return std::nullopt;
  EdgeObj e = edge;
  e.x0 = o->x0;
  e.top = o->top;
  e.x1 = o->x1;
  e.bottom = o->bottom;
  e.width = o->x1 - o->x0;
  e.height = o->bottom - o->top;
  return e;
}

void visit_item(const ArenaItem& item, const PageGeometry& geom,
                const std::optional<BBox>& crop, std::vector<CharObj>& chars,
                std::vector<EdgeObj>& edges) {
  if (const auto* ch = std::get_if<ArenaChar>(&item.v)) {
    if (auto c = arena_char_to_charobj(*ch, geom, crop)) chars.push_back(*c);
  } else if (const auto* line = std::get_if<ArenaLine>(&item.v)) {
    // x and y are put in order separately, so a slanted line is reduced to its bounding box.
    const bool px = line->p0.x <= line->p1.x;
    const bool py = line->p0.y <= line->p1.y;
    const double x0 = px ? line->p0.x : line->p1.x, x1 = px ? line->p1.x : line->p0.x;
    const double y0 = py ? line->p0.y : line->p1.y, y1 = py ? line->p1.y : line->p0.y;
    const BBox b = to_top_left_bbox(x0, y0, x1, y1, geom);
    EdgeObj e;
    e.x0 = b.x0;
    e.x1 = b.x1;
    e.top = b.top;
    e.bottom = b.bottom;
    e.width = b.x1 - b.x0;
    e.height = b.bottom - b.top;
    // Only an exactly level line counts as horizontal; a line with any height is taken as
    // vertical.
    e.orientation = b.top == b.bottom ? Orientation::Horizontal : Orientation::Vertical;
    e.object_type = edge_type::kLine;
    append_edge(e, crop, edges);
  } else if (const auto* rect = std::get_if<ArenaRect>(&item.v)) {
    const Rect& r = rect->bbox;
    // The corners are sorted first because the flip needs y0 <= y1.
    const BBox b = to_top_left_bbox(std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1),
                                    std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1), geom);
    for (const EdgeObj& e : rect_to_edges(b)) append_edge(e, crop, edges);
  } else if (const auto* curve = std::get_if<ArenaCurve>(&item.v)) {
    // Fewer than two points make no segment.
    if (curve->pts.size() < 2) return;
    std::vector<TablePoint> pts;
    pts.reserve(curve->pts.size());
    for (const Point& p : curve->pts) pts.push_back(to_top_left_point(p, geom));
    for (const EdgeObj& e : curve_to_edges(pts, edge_type::kCurveEdge)) {
      append_edge(e, crop, edges);
    }
  } else if (const auto* fig = std::get_if<ArenaFigure>(&item.v)) {
    // Figure nesting is bounded by the interpreter's form depth.
    for (const ArenaItem& child : fig->items) visit_item(child, geom, crop, chars, edges);
  }
}

TableInputs collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom) {
  const BBox& pb = geom.page_bbox;
  std::optional<BBox> crop;
  // The numbers are compared as they stand. When they match, `crop` stays empty and objects
  // reaching past the page box are kept whole.
  if (!rects_equal({pb.x0, pb.top, pb.x1, pb.bottom}, geom.mediabox)) crop = pb;
  TableInputs in;
  for (const ArenaItem& item : page.items) visit_item(item, geom, crop, in.chars, in.edges);
  return in;
}

}  // namespace quarnel
