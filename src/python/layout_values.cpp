// Core layout objects to their Python-side values (no Python object is touched here, so these
// may run with the interpreter lock released), and the copies of those values.
#include <type_traits>

#include "layout_types.hpp"

namespace quarnel::python {

namespace {

Box4 box_of(const LTComponent& c) { return {c.x0, c.y0, c.x1, c.y1}; }
std::array<double, 6> matrix_of(const Matrix& m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
Point2 point_of(const Point& p) { return {p.x, p.y}; }

template <typename T>
void fill_painted(T& out, const LTCurve& c) {
  out.bbox = box_of(c.component);
  out.linewidth = c.linewidth;
  out.stroke = c.stroke;
  out.fill = c.fill;
  out.non_stroking_color = c.non_stroking_color;
  out.stroking_color = c.stroking_color;
  if (c.original_path) {
    auto& path = out.original_path.emplace();
    path.reserve(c.original_path->size());
    for (const auto& seg : *c.original_path) {
      std::vector<Point2> pts;
      pts.reserve(seg.pts.size());
      for (const auto& p : seg.pts) pts.push_back(point_of(p));
      path.emplace_back(static_cast<char32_t>(static_cast<unsigned char>(seg.op)), std::move(pts));
    }
  }
  if (c.dashing_style) out.dashing_style.emplace(c.dashing_style->dashes, c.dashing_style->phase);
  out.mcid = c.mcid;
  out.tag = c.tag;
}

PyLTItem line_value(const LTTextLineHorizontal& l) {
  return PyLTItem(PyLTTextLineHorizontal::from_core(l.component, l.elements));
}
PyLTItem line_value(const LTTextLineVertical& l) {
  PyLTTextLineHorizontal v = PyLTTextLineHorizontal::from_core(l.component, l.elements);
  PyLTTextLineVertical out;
  out.bbox = v.bbox;
  out.items = std::move(v.items);
  return PyLTItem(std::move(out));
}

template <typename Out, typename Box>
PyLTItem text_box_value(const Box& box) {
  Out out;
  out.bbox = box_of(box.component);
  PyLTItemList lines;
  lines.reserve(box.lines.size());
  for (const auto& line : box.lines) lines.push_back(line_value(line));
  out.items = PyLTChildren(std::move(lines));
  return PyLTItem(std::move(out));
}

PyLTItemList convert_items(const std::vector<LTItem>& items) {
  PyLTItemList out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(ltitem_to_py(item));
  return out;
}

}  // namespace

PyLTChar PyLTChar::from_core(const LTChar& ch) {
  PyLTChar out;
  out.bbox = box_of(ch.component);
  out.text = ch.text;
  out.fontname = ch.fontname;
  out.size = ch.size;
  out.upright = ch.upright;
  out.adv = ch.adv;
  out.matrix = matrix_of(ch.matrix);
  out.mcid = ch.mcid;
  out.tag = ch.tag;
  out.ncs_name = ch.ncs;
  out.scs_name = ch.scs;
  out.non_stroking_color = ch.non_stroking_color;
  out.stroking_color = ch.stroking_color;
  return out;
}

PyLTTextLineHorizontal PyLTTextLineHorizontal::from_core(
    const LTComponent& bbox, const std::vector<TextLineElement>& elements) {
  PyLTTextLineHorizontal out;
  out.bbox = box_of(bbox);
  PyLTItemList items;
  items.reserve(elements.size());
  for (const auto& e : elements) {
    if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) {
      items.emplace_back(PyLTChar::from_core(**ch));
    } else {
      items.emplace_back(PyLTAnno{std::get<LTAnno>(e).text});
    }
  }
  out.items = PyLTChildren(std::move(items));
  return out;
}

PyLTItem ltitem_to_py(const LTItem& item) {
  struct Visitor {
    PyLTItem operator()(const LTChar& c) const { return PyLTItem(PyLTChar::from_core(c)); }
    PyLTItem operator()(const LTAnno& a) const { return PyLTItem(PyLTAnno{a.text}); }
    PyLTItem operator()(const LTCurve& c) const {
      PyLTCurve out;
      fill_painted(out, c);
      out.pts.reserve(c.pts.size());
      for (const auto& p : c.pts) out.pts.push_back(point_of(p));
      out.evenodd = c.evenodd;
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const LTLine& l) const {
      PyLTLine out;
      fill_painted(out, l.curve);
      // A core line has two points; anything else is read as safely as it can be.
      if (!l.curve.pts.empty()) out.p0 = point_of(l.curve.pts.front());
      out.p1 = l.curve.pts.size() > 1 ? point_of(l.curve.pts[1]) : out.p0;
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const LTRect& r) const {
      PyLTRect out;
      fill_painted(out, r.curve);
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const LTImage& i) const {
      PyLTImage out;
      out.bbox = box_of(i.component);
      out.name = i.name;
      out.srcsize = i.srcsize;
      out.imagemask = i.imagemask;
      out.bits = i.bits;
      out.colorspace = i.colorspace;
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const TextLineType& l) const {
      return std::visit([](const auto& line) { return line_value(line); }, l);
    }
    PyLTItem operator()(const TextBoxType& b) const {
      return std::visit(
          [](const auto& box) -> PyLTItem {
            if constexpr (std::is_same_v<std::decay_t<decltype(box)>, LTTextBoxHorizontal>) {
              return text_box_value<PyLTTextBoxHorizontal>(box);
            } else {
              return text_box_value<PyLTTextBoxVertical>(box);
            }
          },
          b);
    }
    PyLTItem operator()(const Owned<LTFigure>& f) const {
      PyLTFigure out;
      out.bbox = box_of(f->container.component);
      out.name = f->name;
      out.matrix = matrix_of(f->matrix);
      out.items = PyLTChildren(convert_items(f->container.items));
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const Owned<LTPage>& p) const {
      return PyLTItem(std::make_unique<PyLTPage>(ltpage_to_py(*p)));
    }
  };
  return std::visit(Visitor{}, item);
}

PyLTPage ltpage_to_py(LTPage page) {
  PyLTPage out;
  out.pageid = page.pageid;
  out.rotate = page.rotate;
  out.bbox = box_of(page.container.component);
  out.core = std::make_shared<const LTPage>(std::move(page));
  return out;
}

// ---- copies ----

PyPainted::PyPainted(const PyPainted& o)
    : bbox(o.bbox),
      linewidth(o.linewidth),
      stroke(o.stroke),
      fill(o.fill),
      non_stroking_color(o.non_stroking_color),
      stroking_color(o.stroking_color),
      original_path(o.original_path),
      dashing_style(o.dashing_style),
      mcid(o.mcid),
      tag(o.tag) {}

PyPainted& PyPainted::operator=(const PyPainted& o) {
  if (this != &o) {
    bbox = o.bbox;
    linewidth = o.linewidth;
    stroke = o.stroke;
    fill = o.fill;
    non_stroking_color = o.non_stroking_color;
    stroking_color = o.stroking_color;
    original_path = o.original_path;
    dashing_style = o.dashing_style;
    mcid = o.mcid;
    tag = o.tag;
  }
  return *this;
}

PyLTPage::PyLTPage(const PyLTPage& o)
    : pageid(o.pageid), rotate(o.rotate), bbox(o.bbox), core(o.core) {
  {
    std::lock_guard lock(o.items_mu);
    items = o.items;  // immutable once built: sharing it is a copy
  }
  items_len.store(o.items_len.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::shared_ptr<const PyLTItemList> PyLTPage::converted_items() const {
  {
    std::lock_guard lock(items_mu);
    if (items) return items;
  }
  auto built = std::make_shared<PyLTItemList>();
  if (core) *built = convert_items(core->container.items);
  items_len.store(built->size(), std::memory_order_relaxed);
  std::lock_guard lock(items_mu);
  // Another caller may have converted the page meanwhile: the first stored list wins.
  if (!items) items = std::move(built);
  return items;
}

std::size_t PyLTPage::len() const {
  {
    std::lock_guard lock(items_mu);
    if (items) {
      items_len.store(items->size(), std::memory_order_relaxed);
      return items->size();
    }
  }
  std::size_t n = items_len.load(std::memory_order_relaxed);
  if (n == kUnknownLen) {
    n = core ? core->container.items.size() : 0;
    items_len.store(n, std::memory_order_relaxed);
  }
  return n;
}

PyLTItem::PyLTItem(const PyLTItem& o) {
  if (const auto* page = std::get_if<std::unique_ptr<PyLTPage>>(&o.value)) {
    value = std::make_unique<PyLTPage>(**page);
  } else {
    std::visit(
        [this](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (!std::is_same_v<V, std::unique_ptr<PyLTPage>>) value = v;
        },
        o.value);
  }
}

PyLTItem& PyLTItem::operator=(const PyLTItem& o) {
  if (this != &o) {
    PyLTItem copy(o);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace quarnel::python
