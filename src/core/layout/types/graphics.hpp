// Painted graphics (curves, straight lines, axis-aligned rectangles) and placed images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "layout/types/component.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

// One painted path segment: its operator letter and points.
struct OriginalPathSegment {
  char op = 'l';
  std::vector<Point> pts;
};

struct DashingStyle {
  std::vector<double> dashes;
  double phase = 0.0;
};

struct LTCurve {
  LTComponent component;
  std::vector<Point> pts;
  double linewidth = 0.0;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  std::optional<std::vector<double>> stroking_color;
  std::optional<std::vector<double>> non_stroking_color;
  std::optional<std::vector<OriginalPathSegment>> original_path;
  std::optional<DashingStyle> dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;

  // The component is the union of the points (no points: the empty bounding box).
  static LTCurve create(double linewidth, std::vector<Point> pts, bool stroke, bool fill,
                        bool evenodd, std::optional<std::vector<double>> stroking_color,
                        std::optional<std::vector<double>> non_stroking_color);
  static LTCurve new_with_dashing(double linewidth, std::vector<Point> pts, bool stroke, bool fill,
                                  bool evenodd, std::optional<std::vector<double>> stroking_color,
                                  std::optional<std::vector<double>> non_stroking_color,
                                  std::optional<std::vector<OriginalPathSegment>> original_path,
                                  std::optional<DashingStyle> dashing_style);

  void set_marked_content(std::optional<std::int32_t> m, std::optional<std::string> t) {
    mcid = m;
    tag = std::move(t);
  }
  // "x,y,x,y,...", each coordinate fixed with three decimals.
  std::string get_pts() const;
};

struct LTLine {
  LTCurve curve;

  static LTLine create(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                       std::optional<std::vector<double>> stroking_color,
                       std::optional<std::vector<double>> non_stroking_color);
  static LTLine new_with_dashing(double linewidth, Point p0, Point p1, bool stroke, bool fill,
                                 bool evenodd, std::optional<std::vector<double>> stroking_color,
                                 std::optional<std::vector<double>> non_stroking_color,
                                 std::optional<std::vector<OriginalPathSegment>> original_path,
                                 std::optional<DashingStyle> dashing_style);
  Point p0() const { return curve.pts[0]; }
  Point p1() const { return curve.pts[1]; }
  const LTComponent& component() const { return curve.component; }
};

struct LTRect {
  LTCurve curve;

  // pts are the corners (x0,y0), (x1,y0), (x1,y1), (x0,y1) as given; the component is ordered.
  static LTRect create(double linewidth, Rect bbox, bool stroke, bool fill, bool evenodd,
                       std::optional<std::vector<double>> stroking_color,
                       std::optional<std::vector<double>> non_stroking_color);
  static LTRect new_with_dashing(double linewidth, Rect bbox, bool stroke, bool fill, bool evenodd,
                                 std::optional<std::vector<double>> stroking_color,
                                 std::optional<std::vector<double>> non_stroking_color,
                                 std::optional<std::vector<OriginalPathSegment>> original_path,
                                 std::optional<DashingStyle> dashing_style);
  const LTComponent& component() const { return curve.component; }
};

struct LTImage {
  LTComponent component;
  std::string name;
  // The image's size in samples (width, height).
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize;
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;
  // The name of the file an image writer wrote for this draw; none where no file was written
  // (no writer, an image that could not be exported, or a draw past the call's output bound).
  std::optional<std::string> file;

  static LTImage create(std::string name, Rect bbox,
                        std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize,
                        bool imagemask, std::int32_t bits, std::vector<std::string> colorspace) {
    return {LTComponent(bbox), std::move(name), srcsize, imagemask, bits, std::move(colorspace),
            std::nullopt};
  }
};

}  // namespace quarnel
