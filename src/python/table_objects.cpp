// _extract_tables_from_page_objects: the tables of one page whose characters, lines, rectangles
// and curves Python already holds as dictionaries in top-left page coordinates. Lenient with
// items (one without a usable coordinate is dropped), strict with containers. Runs with the
// interpreter lock held throughout: the conversion reads Python objects and the finder is quick
// next to it.
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arena/page_arena.hpp"
#include "binding.hpp"
#include "params_tables.hpp"
#include "process_objects.hpp"
#include "signature.hpp"
#include "table/table_finder.hpp"
#include "table_functions.hpp"
#include "utils/geometry.hpp"

namespace quarnel::python {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

bool is_sequence(PyObject* o) {
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  const int r = PyObject_IsInstance(o, process_objects().sequence_abc);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Any object Python converts to a float; nothing (and no error left set) otherwise.
std::optional<double> number(PyObject* o) {
  if (o == nullptr) return std::nullopt;
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  return v;
}

// The value under `key` of a dict (borrowed), or nullptr when missing; a failed lookup raises.
PyObject* get(PyObject* dict, const char* key) { return dict_get(dict, key); }

std::optional<double> number_at(PyObject* dict, const char* key) {
  return number(get(dict, key));
}

struct Box {
  double x0, x1, top, bottom;
};

std::optional<Box> box_of(PyObject* d) {
  const auto x0 = number_at(d, "x0");
  const auto x1 = number_at(d, "x1");
  const auto top = number_at(d, "top");
  const auto bottom = number_at(d, "bottom");
  if (!x0 || !x1 || !top || !bottom) return std::nullopt;
  return Box{*x0, *x1, *top, *bottom};
}

// The character's text as UTF-8: a str, or bytes decoded with U+FFFD for invalid sequences.
std::optional<std::string> char_text(PyObject* v) {
  if (v == nullptr) return std::nullopt;
  py::object s;
  if (PyUnicode_Check(v)) {
    s = py::reinterpret_borrow<py::object>(v);
  } else if (PyBytes_Check(v)) {
    PyObject* decoded = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    s = py::reinterpret_steal<py::object>(decoded);
  } else {
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
  if (text == nullptr) {  // a lone surrogate has no UTF-8 form
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(size));
}

std::optional<CharObj> char_from_py(PyObject* d, double initial_doctop, PageArena& arena) {
  const auto text = char_text(get(d, "text"));
  if (!text) return std::nullopt;
  const auto b = box_of(d);
  if (!b) return std::nullopt;
  CharObj c;
  c.text = arena.intern(*text);
  c.x0 = b->x0;
  c.x1 = b->x1;
  c.top = b->top;
  c.bottom = b->bottom;
  c.doctop = number_at(d, "doctop").value_or(initial_doctop + b->top);
  c.width = number_at(d, "width").value_or(std::abs(b->x1 - b->x0));
  c.height = number_at(d, "height").value_or(std::abs(b->bottom - b->top));
  c.size = number_at(d, "size").value_or(0.0);
  PyObject* upright = get(d, "upright");
  c.upright = upright != nullptr && PyBool_Check(upright) ? upright == Py_True : true;
  return c;
}

EdgeObj edge(double x0, double x1, double top, double bottom, double width, double height,
             std::optional<Orientation> orientation, std::string_view type) {
  EdgeObj e;
  e.x0 = x0;
  e.x1 = x1;
  e.top = top;
  e.bottom = bottom;
  e.width = width;
  e.height = height;
  e.orientation = orientation;
  e.object_type = type;
  return e;
}

void line_from_py(PyObject* d, std::vector<EdgeObj>& out) {
  const auto b = box_of(d);
  if (!b) return;
  const double width = number_at(d, "width").value_or(std::abs(b->x1 - b->x0));
  const double height = number_at(d, "height").value_or(std::abs(b->bottom - b->top));
  // A slanted line, and a NaN one, counts as vertical.
  const Orientation o =
      std::abs(b->top - b->bottom) < kEpsilon ? Orientation::Horizontal : Orientation::Vertical;
  out.push_back(edge(b->x0, b->x1, b->top, b->bottom, width, height, o, edge_type::kLine));
}

void rect_from_py(PyObject* d, std::vector<EdgeObj>& out) {
  const auto b = box_of(d);
  if (!b) return;
  const double w = std::abs(b->x1 - b->x0);
  const double h = std::abs(b->bottom - b->top);
  const auto H = Orientation::Horizontal;
  const auto V = Orientation::Vertical;
  const auto t = edge_type::kRectEdge;
  out.push_back(edge(b->x0, b->x1, b->top, b->top, w, 0.0, H, t));
  out.push_back(edge(b->x0, b->x1, b->bottom, b->bottom, w, 0.0, H, t));
  out.push_back(edge(b->x0, b->x0, b->top, b->bottom, 0.0, h, V, t));
  out.push_back(edge(b->x1, b->x1, b->top, b->bottom, 0.0, h, V, t));
}

// A tuple of exactly two numbers.
std::optional<TablePoint> point_of(PyObject* o) {
  if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) return std::nullopt;
  const auto x = number(PyTuple_GET_ITEM(o, 0));
  if (!x) return std::nullopt;
  const auto y = number(PyTuple_GET_ITEM(o, 1));
  if (!y) return std::nullopt;
  return TablePoint{*x, *y};
}

// Item `i` of a sequence, or null with no error left set.
py::object item_at(PyObject* seq, Py_ssize_t i) {
  PyObject* o = PySequence_GetItem(seq, i);
  if (o == nullptr) clear_error_unless_out_of_memory();
  return py::reinterpret_steal<py::object>(o);
}

Py_ssize_t length_or_zero(PyObject* seq) {
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) {
    clear_error_unless_out_of_memory();
    return 0;
  }
  return n;
}

bool is_sequence_quiet(PyObject* o) {
  try {
    return is_sequence(o);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_MemoryError)) throw;
    return false;
  }
}

// The points of a "pts" or "path" value: point tuples, or path segments such as ("l", (x, y))
// whose point tuples count. Nothing here fails the call.
std::vector<TablePoint> points_of(PyObject* value) {
  std::vector<TablePoint> pts;
  if (value == nullptr || PyUnicode_Check(value) || !is_sequence_quiet(value)) return pts;
  const Py_ssize_t n = length_or_zero(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object item = item_at(value, i);
    if (!item) continue;
    if (auto p = point_of(item.ptr())) {
      pts.push_back(*p);
      continue;
    }
    if (!is_sequence_quiet(item.ptr())) continue;
    const Py_ssize_t m = length_or_zero(item.ptr());
    for (Py_ssize_t j = 0; j < m; ++j) {
      py::object part = item_at(item.ptr(), j);
      if (!part) continue;
      if (j == 0 && (PyUnicode_Check(part.ptr()) || PyBytes_Check(part.ptr()))) continue;
      if (auto p = point_of(part.ptr())) pts.push_back(*p);
    }
  }
  return pts;
}

void curve_from_py(PyObject* d, std::vector<EdgeObj>& out) {
  std::vector<TablePoint> pts = points_of(get(d, "pts"));
  if (pts.size() < 2) pts = points_of(get(d, "path"));
  if (pts.size() < 2) return;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const TablePoint a = pts[i];
    const TablePoint b = pts[i + 1];
    std::optional<Orientation> o;
    if (std::abs(a.x - b.x) < kEpsilon) {
      o = Orientation::Vertical;
    } else if (std::abs(a.y - b.y) < kEpsilon) {
      o = Orientation::Horizontal;
    }
    const double x0 = nan_min(a.x, b.x);
    const double x1 = nan_max(a.x, b.x);
    const double top = nan_min(a.y, b.y);
    const double bottom = nan_max(a.y, b.y);
    out.push_back(edge(x0, x1, top, bottom, x1 - x0, bottom - top, o, edge_type::kCurveEdge));
  }
}

// Each dict item of the entry `key`, in order; ValueError when the entry is not a sequence.
template <typename Fn>
void each_item(PyObject* objects, const char* key, Fn fn) {
  PyObject* value = get(objects, key);
  if (value == nullptr) return;
  if (!is_sequence(value)) raise_value_error(std::string(key) + " objects must be a list/tuple");
  // Held: reading an item may run Python code that drops the entry from the dict.
  py::object held = py::reinterpret_borrow<py::object>(value);
  const Py_ssize_t n = length_or_zero(value);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* o = PySequence_GetItem(value, i);
    if (o == nullptr) throw py::error_already_set();
    py::object item = py::reinterpret_steal<py::object>(o);
    if (PyDict_Check(o)) fn(o);
  }
}

py::object extract_tables_from_page_objects(const Args& a) {
  const double initial_doctop = arg_f64(a[3], "initial_doctop");
  const bool force_crop = arg_bool(a[5], "force_crop");
  const TableSettings settings = parse_table_settings(a[4]);
  const auto page_bbox = parse_bbox(a[1], "page_bbox");
  const auto mediabox = parse_bbox(a[2], "mediabox");
  PageGeometry geometry;
  geometry.page_bbox = BBox{page_bbox[0], page_bbox[1], page_bbox[2], page_bbox[3]};
  geometry.mediabox = mediabox;
  geometry.initial_doctop = initial_doctop;
  geometry.force_crop = force_crop;
  PyObject* objects = a[0].ptr();
  if (!PyDict_Check(objects)) raise_value_error("page objects must be a dict");

  PageArena arena;
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  each_item(objects, "char", [&](PyObject* d) {
    if (auto c = char_from_py(d, initial_doctop, arena)) chars.push_back(*c);
  });
  each_item(objects, "line", [&](PyObject* d) { line_from_py(d, edges); });
  each_item(objects, "rect", [&](PyObject* d) { rect_from_py(d, edges); });
  each_item(objects, "curve", [&](PyObject* d) { curve_from_py(d, edges); });
  return tables_to_py(
      extract_tables_from_objects(std::move(chars), std::move(edges), geometry, settings, arena));
}

}  // namespace

void register_table_objects(py::module_& m) {
  def_function(m, "_extract_tables_from_page_objects",
               Signature("_extract_tables_from_page_objects",
                         {"objects", "page_bbox", "mediabox", {"initial_doctop", py::float_(0.0)},
                          {"table_settings", py::none()}, {"force_crop", py::bool_(false)}}),
               "_extract_tables_from_page_objects(objects, page_bbox, mediabox, "
               "initial_doctop=0.0, table_settings=None, force_crop=False)\n--\n\n"
               "Extract tables from page objects.",
               extract_tables_from_page_objects);
}

}  // namespace quarnel::python
