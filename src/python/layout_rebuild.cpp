#include "layout_rebuild.hpp"

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
#include "layout_types.hpp"

namespace quarnel::python {

namespace {

Rect to_rect(const Box4& b) { return {b[0], b[1], b[2], b[3]}; }
Matrix to_matrix(const std::array<double, 6>& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

std::optional<std::vector<OriginalPathSegment>> to_core_path(const CorePath& path) {
  if (!path) return std::nullopt;
  std::vector<OriginalPathSegment> out;
  out.reserve(path->size());
  for (const auto& [cmd, pts] : *path) {
    OriginalPathSegment seg;
    // Path commands are the ASCII operator letters; anything else keeps its low byte.
    seg.op = static_cast<char>(cmd);
    for (const Point2& p : pts) seg.pts.push_back({p[0], p[1]});
    out.push_back(std::move(seg));
  }
  return out;
}

std::optional<DashingStyle> to_core_dash(const Dash& d) {
  if (!d) return std::nullopt;
  return DashingStyle{d->first, d->second};
}

LTChar py_ltchar_to_core(const PyLTChar& ch) { return ch.value(); }

std::optional<TextLineElement> py_textline_element_from_item(const PyLTItem& item) {
  if (const auto* ch = std::get_if<PyLTChar>(&item.value)) {
    return TextLineElement(std::in_place_type<Owned<LTChar>>, py_ltchar_to_core(*ch));
  }
  if (const auto* anno = std::get_if<PyLTAnno>(&item.value)) {
    return TextLineElement(std::in_place_type<LTAnno>, LTAnno{anno->text});
  }
  return std::nullopt;
}

template <typename Line>
Line py_textline_to_core(const PyLTTextContainer& line) {
  Line out = Line::create(0.1);
  for (std::size_t i = 0; i < line.items.size(); ++i) {
    if (auto e = py_textline_element_from_item(line.items.at(i))) out.add_element(std::move(*e));
  }
  out.set_bbox(to_rect(line.bbox));
  return out;
}

template <typename Box, typename PyLine, typename Line>
Box py_textbox_to_core(const PyLTTextContainer& box) {
  Box out;  // the empty bounding box, index -1; widened by each line added
  for (std::size_t i = 0; i < box.items.size(); ++i) {
    const PyLTItem child = box.items.at(i);
    if (const auto* line = std::get_if<PyLine>(&child.value)) {
      out.add(py_textline_to_core<Line>(*line));
    }
  }
  return out;
}

LTItem py_ltitem_to_core(const PyLTItem& item);

struct ToCore {
  LTItem operator()(const PyLTChar& ch) const { return py_ltchar_to_core(ch); }
  LTItem operator()(const PyLTAnno& a) const { return LTAnno{a.text}; }
  LTItem operator()(const PyLTLine& l) const {
    Point p0{l.p0[0], l.p0[1]}, p1{l.p1[0], l.p1[1]};
    LTLine out = (l.original_path || l.dashing_style)
                     ? LTLine::new_with_dashing(l.linewidth, p0, p1, l.stroke, l.fill, false,
                                                l.stroking_color, l.non_stroking_color,
                                                to_core_path(l.original_path),
                                                to_core_dash(l.dashing_style))
                     : LTLine::create(l.linewidth, p0, p1, l.stroke, l.fill, false,
                                      l.stroking_color, l.non_stroking_color);
    out.curve.set_marked_content(l.mcid, l.tag);
    return out;
  }
  LTItem operator()(const PyLTRect& r) const {
    LTRect out = (r.original_path || r.dashing_style)
                     ? LTRect::new_with_dashing(r.linewidth, to_rect(r.bbox), r.stroke, r.fill,
                                                false, r.stroking_color, r.non_stroking_color,
                                                to_core_path(r.original_path),
                                                to_core_dash(r.dashing_style))
                     : LTRect::create(r.linewidth, to_rect(r.bbox), r.stroke, r.fill, false,
                                      r.stroking_color, r.non_stroking_color);
    out.curve.set_marked_content(r.mcid, r.tag);
    return out;
  }
  LTItem operator()(const PyLTCurve& c) const {
    std::vector<Point> pts;
    pts.reserve(c.pts.size());
    for (const Point2& p : c.pts) pts.push_back({p[0], p[1]});
    LTCurve out = (c.original_path || c.dashing_style)
                      ? LTCurve::new_with_dashing(c.linewidth, std::move(pts), c.stroke, c.fill,
                                                  c.evenodd, c.stroking_color,
                                                  c.non_stroking_color,
                                                  to_core_path(c.original_path),
                                                  to_core_dash(c.dashing_style))
                      : LTCurve::create(c.linewidth, std::move(pts), c.stroke, c.fill, c.evenodd,
                                        c.stroking_color, c.non_stroking_color);
    out.set_marked_content(c.mcid, c.tag);
    return out;
  }
  LTItem operator()(const PyLTImage& im) const {
    return LTImage::create(im.name, to_rect(im.bbox), im.srcsize, im.imagemask, im.bits,
                           im.colorspace);
  }
  LTItem operator()(const PyLTTextLineHorizontal& l) const {
    return TextLineType(py_textline_to_core<LTTextLineHorizontal>(l));
  }
  LTItem operator()(const PyLTTextLineVertical& l) const {
    return TextLineType(py_textline_to_core<LTTextLineVertical>(l));
  }
  LTItem operator()(const PyLTTextBoxHorizontal& b) const {
    return TextBoxType(
        py_textbox_to_core<LTTextBoxHorizontal, PyLTTextLineHorizontal, LTTextLineHorizontal>(b));
  }
  LTItem operator()(const PyLTTextBoxVertical& b) const {
    return TextBoxType(
        py_textbox_to_core<LTTextBoxVertical, PyLTTextLineVertical, LTTextLineVertical>(b));
  }
  LTItem operator()(const PyLTFigure& f) const {
    // The figure keeps the Python figure's box as it is (not recomputed from the matrix).
    LTFigure out;
    out.name = f.name;
    out.matrix = to_matrix(f.matrix);
    out.container.component = LTComponent(to_rect(f.bbox));
    for (std::size_t i = 0; i < f.items.size(); ++i) out.add(py_ltitem_to_core(f.items.at(i)));
    return Owned<LTFigure>(std::move(out));
  }
  LTItem operator()(const std::unique_ptr<PyLTPage>& p) const {
    return Owned<LTPage>(py_ltpage_to_core(*p));
  }
};

LTItem py_ltitem_to_core(const PyLTItem& item) { return std::visit(ToCore{}, item.value); }

}  // namespace

LTPage py_ltpage_to_core(const PyLTPage& page) {
  if (page.core) return *page.core;
  return LTPage(page.pageid, to_rect(page.bbox), page.rotate);
}

std::shared_ptr<const LTPage> shared_ltpage_arg(pybind11::handle obj) {
  if (!py::isinstance<PyLTPage>(obj)) {
    raise_type_error("argument 'ltpage': expected LTPage, got " +
                     std::string(Py_TYPE(obj.ptr())->tp_name));
  }
  const PyLTPage& page = obj.cast<const PyLTPage&>();
  if (page.core) return page.core;
  return std::make_shared<const LTPage>(py_ltpage_to_core(page));
}

LTPage ltpage_arg(pybind11::handle obj) {
  if (!py::isinstance<PyLTPage>(obj)) {
    raise_type_error("argument 'ltpage': expected LTPage, got " +
                     std::string(Py_TYPE(obj.ptr())->tp_name));
  }
  return py_ltpage_to_core(obj.cast<const PyLTPage&>());
}

}  // namespace quarnel::python
