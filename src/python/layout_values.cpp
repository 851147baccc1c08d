// Core layout objects to their Python-side values (no Python object is touched here, so these
// may run with the interpreter lock released), and the copies of those values.
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "api/page_stream.hpp"
#include "api/worker_pool.hpp"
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

using Owner = std::shared_ptr<const void>;

template <typename Out, typename Line>
Out line_value(const Owner& owner, const Line& l) {
  Out out;
  out.bbox = box_of(l.component);
  out.items = PyLTChildren(owner, &l.elements);
  return out;
}

template <typename Out, typename Box>
Out box_value(const Owner& owner, const Box& b) {
  Out out;
  out.bbox = box_of(b.component);
  out.items = PyLTChildren(owner, &b.lines);
  return out;
}

PyLTItem element_value(const Owner& owner, const TextLineElement& e) {
  if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) return PyLTItem(char_value(owner, **ch));
  return PyLTItem(PyLTAnno{std::get<LTAnno>(e).text});
}

}  // namespace

PyLTItem ltitem_to_py(const Owner& owner, const LTItem& item) {
  struct Visitor {
    const Owner& owner;
    PyLTItem operator()(const LTChar& c) const { return PyLTItem(char_value(owner, c)); }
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
      out.file = i.file;
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const TextLineType& l) const {
      if (const auto* h = std::get_if<LTTextLineHorizontal>(&l))
        return PyLTItem(line_value<PyLTTextLineHorizontal>(owner, *h));
      return PyLTItem(line_value<PyLTTextLineVertical>(owner, std::get<LTTextLineVertical>(l)));
    }
    PyLTItem operator()(const TextBoxType& b) const {
      if (const auto* h = std::get_if<LTTextBoxHorizontal>(&b))
        return PyLTItem(box_value<PyLTTextBoxHorizontal>(owner, *h));
      return PyLTItem(box_value<PyLTTextBoxVertical>(owner, std::get<LTTextBoxVertical>(b)));
    }
    PyLTItem operator()(const Owned<LTFigure>& f) const {
      PyLTFigure out;
      out.bbox = box_of(f->container.component);
      out.name = f->name;
      out.matrix = matrix_of(f->matrix);
      out.items = PyLTChildren(owner, &f->container.items);
      return PyLTItem(std::move(out));
    }
    PyLTItem operator()(const Owned<LTPage>& p) const {
      // The nested page is part of the outer one: shared, not copied.
      auto page = std::make_unique<PyLTPage>();
      page->pageid = p->pageid;
      page->rotate = p->rotate;
      page->bbox = box_of(p->container.component);
      page->core = std::shared_ptr<const LTPage>(owner, &*p);
      return PyLTItem(std::move(page));
    }
  };
  return std::visit(Visitor{owner}, item);
}

namespace {

// Pages freed since the allocator last gave memory back. The pages of a long document are
// freed in many small pieces, which the allocator keeps for reuse; past a few tens of
// megabytes it is asked to hand the free pages back, so that dropping a page list lowers the
// process's resident memory.
std::atomic<std::size_t> freed_since_trim{0};
constexpr std::size_t kTrimAfterBytes = std::size_t{32} << 20;

void note_page_freed(std::size_t bytes) {
  const std::size_t total = freed_since_trim.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (total < kTrimAfterBytes) return;
  freed_since_trim.store(0, std::memory_order_relaxed);
  release_free_memory();
}

}  // namespace

PyLTChar char_value(const Owner& owner, const LTChar& c) {
  PyLTChar out;
  out.bbox = box_of(c.component);
  out.core = std::shared_ptr<const LTChar>(owner, &c);
  return out;
}

namespace {

// A laid-out page held for Python, with what freeing it tells the allocator.
struct HeldPage {
  // Declared first, so destroyed last: the page is freed before memory is handed back.
  struct Freed {
    std::size_t bytes;
    ~Freed() { note_page_freed(bytes); }
  } freed;
  LTPage page;

  HeldPage(std::size_t bytes, LTPage&& p) noexcept : freed{bytes}, page(std::move(p)) {}
};

static_assert(std::is_nothrow_move_constructible_v<LTPage>);

}  // namespace

PyLTPage ltpage_to_py(LTPage&& page) {
  PyLTPage out;
  out.pageid = page.pageid;
  out.rotate = page.rotate;
  out.bbox = box_of(page.container.component);
  // One allocation, made before the page is moved in: when it fails, the caller still has the
  // page whole (a stream hands it out again), never a moved-from shell with its box alone.
  auto held = std::make_shared<HeldPage>(approx_page_bytes(page), std::move(page));
  out.core = std::shared_ptr<const LTPage>(held, &held->page);
  return out;
}

PyLTChildren PyLTPage::children() const {
  if (!core) return PyLTChildren();
  return PyLTChildren(core, &core->container.items);
}

std::size_t PyLTChildren::size() const {
  if (!core_) return 0;
  return std::visit([](const auto* list) { return list->size(); }, *core_);
}

PyLTItem PyLTChildren::at(std::size_t i) const {
  struct Visitor {
    const Owner& owner;
    std::size_t i;
    PyLTItem operator()(const std::vector<LTItem>* l) const { return ltitem_to_py(owner, (*l)[i]); }
    PyLTItem operator()(const std::vector<TextLineElement>* l) const {
      return element_value(owner, (*l)[i]);
    }
    PyLTItem operator()(const std::vector<LTTextLineHorizontal>* l) const {
      return PyLTItem(line_value<PyLTTextLineHorizontal>(owner, (*l)[i]));
    }
    PyLTItem operator()(const std::vector<LTTextLineVertical>* l) const {
      return PyLTItem(line_value<PyLTTextLineVertical>(owner, (*l)[i]));
    }
  };
  return std::visit(Visitor{owner_, i}, *core_);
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

PyPainted::PyPainted(PyPainted&& o) noexcept
    : bbox(o.bbox),
      linewidth(o.linewidth),
      stroke(o.stroke),
      fill(o.fill),
      non_stroking_color(std::move(o.non_stroking_color)),
      stroking_color(std::move(o.stroking_color)),
      original_path(std::move(o.original_path)),
      dashing_style(std::move(o.dashing_style)),
      mcid(o.mcid),
      tag(std::move(o.tag)) {}

PyPainted& PyPainted::operator=(PyPainted&& o) noexcept {
  if (this != &o) {
    bbox = o.bbox;
    linewidth = o.linewidth;
    stroke = o.stroke;
    fill = o.fill;
    non_stroking_color = std::move(o.non_stroking_color);
    stroking_color = std::move(o.stroking_color);
    original_path = std::move(o.original_path);
    dashing_style = std::move(o.dashing_style);
    mcid = o.mcid;
    tag = std::move(o.tag);
  }
  return *this;
}

}  // namespace quarnel::python
