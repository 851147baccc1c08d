// The output-device interface that the page interpreter drives, and the values crossing it.
//
// The interpreter is a template over its device type, so calls are bound at compile time:
// a device derives from PDFDevice (whose eleven operations do nothing) and hides the ones it
// implements with members of the same signature. All arguments are borrowed for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "interp/stack_value.hpp"
#include "model/color_space.hpp"  // ObjectResolver
#include "model/object.hpp"
#include "model/state.hpp"
#include "utils/geometry.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

// One element of a path, in user space, untransformed. MoveTo and LineTo use (x1, y1).
struct PathSegment {
  enum class Kind : std::uint8_t { MoveTo, LineTo, CurveTo, ClosePath };
  Kind kind = Kind::ClosePath;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;

  static constexpr PathSegment move_to(double x, double y) { return {Kind::MoveTo, x, y}; }
  static constexpr PathSegment line_to(double x, double y) { return {Kind::LineTo, x, y}; }
  static constexpr PathSegment curve_to(double a, double b, double c, double d, double e, double f) {
    return {Kind::CurveTo, a, b, c, d, e, f};
  }
  static constexpr PathSegment close_path() { return {}; }
  friend constexpr bool operator==(const PathSegment&, const PathSegment&) = default;
};

// One element of a shown text sequence: a TJ adjustment, or string bytes still to be decoded
// by the font. The bytes are borrowed for the duration of the device call.
struct PDFTextSeqItem {
  bool is_number = false;
  double number = 0.0;
  std::string_view bytes;

  static PDFTextSeqItem make_number(double n) { return {true, n, {}}; }
  static PDFTextSeqItem make_bytes(std::string_view b) { return {false, 0.0, b}; }
};

// The device's marked-content tag: a name's text.
using PDFTagName = std::string_view;

// Where an image and the resources that draw it are written, for what export makes from them
// once per document (a colour space, a tint function); null: no such place (an inline image).
struct ImagePlaces {
  const SourceKey* image = nullptr;
  const SourceKey* resources = nullptr;
};

struct PDFDevice {
  void set_ctm(const Matrix&) {}
  void begin_page(std::uint32_t /*pageid*/, const Rect& /*mediabox*/, const Matrix& /*ctm*/) {}
  void end_page(std::uint32_t /*pageid*/) {}
  void begin_figure(std::string_view /*name*/, const Rect& /*bbox*/, const Matrix& /*matrix*/) {}
  void end_figure(std::string_view /*name*/) {}
  void paint_path(const PDFGraphicState&, bool /*stroke*/, bool /*fill*/, bool /*evenodd*/,
                  std::span<const PathSegment> /*path*/) {}
  // `resources`: the resource dictionary of the content that draws the image; `resolve` reads
  // the entries of the stream given by reference, where they stand (empty without a document).
  void render_image(std::string_view /*name*/, const PDFStream& /*stream*/,
                    const PDFDict* /*resources*/, const ObjectResolver& /*resolve*/,
                    const ImagePlaces& /*places*/ = {}) {}
  void render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> /*seq*/,
                     const PDFColorSpace& /*ncs*/, const PDFGraphicState& /*graphicstate*/) {}
  void begin_tag(PDFTagName /*tag*/, const PDFStackDict* /*props*/) {}
  void end_tag() {}
  void do_tag(PDFTagName /*tag*/, const PDFStackDict* /*props*/) {}
  // True once the device takes nothing more from this page; the interpreter then ends the
  // page's content as when its own budget is spent.
  bool page_full() const { return false; }
};

// Learns whether a page paints any line or curve at all.
struct PDFEdgeProbe : PDFDevice {
  bool has_edges = false;
  std::optional<Matrix> ctm;

  void set_ctm(const Matrix& m) { ctm = m; }
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment> path) {
    if (has_edges) return;
    for (const auto& s : path) {
      if (s.kind == PathSegment::Kind::LineTo || s.kind == PathSegment::Kind::CurveTo) {
        has_edges = true;
        return;
      }
    }
  }
};

}  // namespace quarnel
