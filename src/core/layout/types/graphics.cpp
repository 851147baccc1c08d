/*
 * Builds the painted shapes of a page and writes a curve's points out as text. Lines and
 * rectangles wrap a curve: their factories turn two end points or four corners into a point list
 * and pass it to the curve factories, so the bounding box is worked out in one place,
 * LTCurve::create. None of the factories fills in mcid or tag; set_marked_content does that on the
 * finished curve.
 */
#include "layout/types/graphics.hpp"

#include "utils/number_format.hpp"

namespace quarnel {

std::string LTCurve::get_pts() const {
  std::string out;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    // The comma goes before each point except the first, so (1,2) and (3,4.5) give
    // "1.000,2.000,3.000,4.500", and an empty list gives an empty string.
    if (i) out += ',';
    append_float_fixed3(out, pts[i].x);
    out += ',';
    append_float_fixed3(out, pts[i].y);
  }
  return out;
}

LTCurve LTCurve::create(double linewidth, std::vector<Point> pts, bool stroke, bool fill,
                        bool evenodd, std::optional<std::vector<double>> stroking_color,
                        std::optional<std::vector<double>> non_stroking_color) {
  LTCurve c;
  // Each point joins as a box of zero size. The component starts inverted, so the first point sets
  // all four edges: (10,20) and then (4,30) give x from 4 to 10 and y from 20 to 30. This has to
  // run before pts is moved into the curve.
  for (const Point& p : pts) c.component.unite(LTComponent(p.x, p.y, p.x, p.y));
  c.pts = std::move(pts);
  c.linewidth = linewidth;
  c.stroke = stroke;
  c.fill = fill;
  c.evenodd = evenodd;
  c.stroking_color = std::move(stroking_color);
  c.non_stroking_color = std::move(non_stroking_color);
  return c;
}

LTCurve LTCurve::new_with_dashing(double linewidth, std::vector<Point> pts, bool stroke, bool fill,
                                  bool evenodd, std::optional<std::vector<double>> stroking_color,
                                  std::optional<std::vector<double>> non_stroking_color,
                                  std::optional<std::vector<OriginalPathSegment>> original_path,
                                  std::optional<DashingStyle> dashing_style) {
  LTCurve c = create(linewidth, std::move(pts), stroke, fill, evenodd, std::move(stroking_color),
                     std::move(non_stroking_color));
  // Neither value changes the box, which create has already taken from pts alone.
  c.original_path = std::move(original_path);
  c.dashing_style = std::move(dashing_style);
  return c;
}

LTLine LTLine::create(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                      std::optional<std::vector<double>> stroking_color,
                      std::optional<std::vector<double>> non_stroking_color) {
  // p0() and p1() read these points by position, so their number and order must stay as they are.
  return {LTCurve::create(linewidth, {p0, p1}, stroke, fill, evenodd, std::move(stroking_color),
                          std::move(non_stroking_color))};
}

LTLine LTLine::new_with_dashing(double linewidth, Point p0, Point p1, bool stroke, bool fill,
                                bool evenodd, std::optional<std::vector<double>> stroking_color,
                                std::optional<std::vector<double>> non_stroking_color,
                                std::optional<std::vector<OriginalPathSegment>> original_path,
                                std::optional<DashingStyle> dashing_style) {
  return {LTCurve::new_with_dashing(linewidth, {p0, p1}, stroke, fill, evenodd,
                                    std::move(stroking_color), std::move(non_stroking_color),
                                    std::move(original_path), std::move(dashing_style))};
}

// Goes round the outline from (x0,y0) without repeating the first corner at the end. A reversed
// box 10,0,0,5 starts at (10,0), though its component still runs from x 0 to 10.
static std::vector<Point> rect_corners(const Rect& r) {
  return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
}

LTRect LTRect::create(double linewidth, Rect bbox, bool stroke, bool fill, bool evenodd,
                      std::optional<std::vector<double>> stroking_color,
                      std::optional<std::vector<double>> non_stroking_color) {
  return {LTCurve::create(linewidth, rect_corners(bbox), stroke, fill, evenodd,
                          std::move(stroking_color), std::move(non_stroking_color))};
}

LTRect LTRect::new_with_dashing(double linewidth, Rect bbox, bool stroke, bool fill, bool evenodd,
                                std::optional<std::vector<double>> stroking_color,
                                std::optional<std::vector<double>> non_stroking_color,
                                std::optional<std::vector<OriginalPathSegment>> original_path,
                                std::optional<DashingStyle> dashing_style) {
  return {LTCurve::new_with_dashing(linewidth, rect_corners(bbox), stroke, fill, evenodd,
                                    std::move(stroking_color), std::move(non_stroking_color),
                                    std::move(original_path), std::move(dashing_style))};
}

}  // namespace quarnel
