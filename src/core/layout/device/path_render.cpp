// Painted paths into lines, axis-aligned rectangles and curves, each subpath recorded with its
// points transformed by the current transformation matrix and the painted path kept alongside.
#include <cmath>

#include "layout/device/color_components.hpp"
#include "layout/device/layout_analyzer.hpp"

namespace quarnel {

void path_segments_to_path_ops(std::span<const PathSegment> path, std::vector<PathOp>& out) {
  out.clear();
  out.reserve(path.size());
  for (const PathSegment& s : path) {
    PathOp op;
    switch (s.kind) {
      case PathSegment::Kind::MoveTo:
        op = {'m', 2, {s.x1, s.y1}};
        break;
      case PathSegment::Kind::LineTo:
        op = {'l', 2, {s.x1, s.y1}};
        break;
      case PathSegment::Kind::CurveTo:
        op = {'c', 6, {s.x1, s.y1, s.x2, s.y2, s.x3, s.y3}};
        break;
      case PathSegment::Kind::ClosePath:
        op = {'h', 0, {}};
        break;
    }
    out.push_back(op);
  }
}

std::vector<PathOp> path_segments_to_path_ops(std::span<const PathSegment> path) {
  std::vector<PathOp> out;
  path_segments_to_path_ops(path, out);
  return out;
}

namespace {

bool close(double a, double b) {
  return std::fabs(a - b) < 1e-6;
}

// The point an operation ends at: its last two operands ("h" has none and uses the start).
Point end_point(const PathOp& op, const PathOp& first) {
  const PathOp& src = op.n >= 2 ? op : first;
  if (src.n < 2) return {};
  return {src.v[src.n - 2], src.v[src.n - 1]};
}

}  // namespace

void PDFLayoutAnalyzer::paint_path(const PDFGraphicState& gs, bool stroke, bool fill, bool evenodd,
                                   std::span<const PathOp> path) {
  if (path.empty() || path[0].op != 'm') return;
  std::size_t moves = 0;
  for (const PathOp& op : path) moves += op.op == 'm';
  if (moves <= 1) {
    paint_subpath(gs, stroke, fill, evenodd, path);
    return;
  }
  // Subpaths are the non-overlapping runs of a move followed by at least one other operation;
  // a move followed directly by another move, or standing last, is dropped.
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i].op == 'm' && i + 1 < path.size() && path[i + 1].op != 'm') {
      std::size_t j = i + 1;
      while (j < path.size() && path[j].op != 'm') ++j;
      paint_subpath(gs, stroke, fill, evenodd, path.subspan(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
}

void PDFLayoutAnalyzer::paint_subpath(const PDFGraphicState& gs, bool stroke, bool fill,
                                      bool evenodd, std::span<const PathOp> path) {
  const std::size_t n = path.size();
  std::vector<Point> pts;
  pts.reserve(n);
  std::vector<OriginalPathSegment> original;
  original.reserve(n);
  std::string shape;
  shape.reserve(n);
  for (const PathOp& op : path) {
    shape.push_back(op.op);
    pts.push_back(apply_matrix_pt(ctm, end_point(op, path[0])));
    OriginalPathSegment seg{op.op, {}};
    for (int k = 0; k + 1 < op.n; k += 2)
      seg.pts.push_back(apply_matrix_pt(ctm, {op.v[k], op.v[k + 1]}));
    original.push_back(std::move(seg));
  }
  // A closing line back to the start followed by "h" counts as the close alone.
  if (shape.size() >= 4 && shape.ends_with("lh") && pts[pts.size() - 2] == pts[0]) {
    shape.erase(shape.size() - 2, 1);
    pts.pop_back();
  }

  ArenaPaint paint;
  paint.linewidth = gs.linewidth;
  paint.stroke = stroke;
  paint.fill = fill;
  paint.evenodd = evenodd;
  paint.stroking_color = arena.intern_color(ColorComponents(gs.scolor).span());
  paint.non_stroking_color = arena.intern_color(ColorComponents(gs.ncolor).span());
  if (gs.dash) paint.dashing_style = DashingStyle{gs.dash->first, gs.dash->second};
  paint.original_path = std::move(original);
  paint.mcid = current_mcid();
  paint.tag = current_tag_key();

  if (shape == "ml" || shape == "mlh") {
    add_item(ArenaItem{ArenaLine{std::move(paint), pts[0], pts[1]}});
    return;
  }
  if (shape == "mlllh" || shape == "mllll") {
    const auto& p = pts;
    const bool closed = p[4] == p[0];
    const bool rect = (close(p[0].x, p[1].x) && close(p[1].y, p[2].y) && close(p[2].x, p[3].x) &&
                       close(p[3].y, p[0].y)) ||
                      (close(p[0].y, p[1].y) && close(p[1].x, p[2].x) && close(p[2].y, p[3].y) &&
                       close(p[3].x, p[0].x));
    if (closed && rect) {
      add_item(ArenaItem{ArenaRect{std::move(paint), {p[0].x, p[0].y, p[2].x, p[2].y}}});
      return;
    }
  }
  add_item(ArenaItem{ArenaCurve{std::move(paint), std::move(pts)}});
}

}  // namespace quarnel
