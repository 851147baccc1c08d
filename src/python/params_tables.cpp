/*
 * Turns Python values into the settings, ruling lines, page geometries and boxes that table
 * extraction takes. Small converters for numbers, counts, flags and strings sit at the bottom, and
 * the dictionary and sequence parsers above them pick a converter by key or position. Converting a
 * value can run Python code, such as a __float__ method, so the loops own references to what they
 * read and check for errors after each step. Unknown setting keys and explicit-line items of an
 * unsupported kind are skipped, while a known setting with a value of the wrong type raises.
 */
#include "params_tables.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "binding.hpp"
#include "process_objects.hpp"

namespace quarnel::python {
namespace {

// Marked noreturn so that functions with a return value can end in this call.
[[noreturn]] void type_error_for(std::string_view name, std::string_view expected) {
  raise_type_error("argument '" + std::string(name) + "': expected " + std::string(expected));
}

// Any value Python converts to a float (__float__ or __index__ included).
std::optional<double> as_number(py::handle obj) {
  if (PyFloat_Check(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  // Text is turned away before the conversion, so even a str or bytes subclass that defines
  // __float__ does not count as a number.
  if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr())) return std::nullopt;
  const double v = PyFloat_AsDouble(obj.ptr());
  // -1.0 is both a legal value and the error mark, so the pending exception decides. A TypeError
  // means "not a number" and is cleared, which lets callers try another reading or raise their own
  // message. Other errors pass through: 10**400 still raises OverflowError.
  if (v == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return std::nullopt;
    }
    throw py::error_already_set();
  }
  return v;
}

double value_f64(py::handle obj, std::string_view name) {
  if (auto v = as_number(obj)) return *v;
  type_error_for(name, "float");
}

std::size_t value_count(py::handle obj, std::string_view name) {
  // Integers and objects with __index__ are accepted, so True counts as 1, but 3.0 is refused even
  // though it is whole.
  if (PyFloat_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) type_error_for(name, "int");
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj.ptr()));
  if (!index) throw py::error_already_set();
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
  // The error mark equals the largest unsigned value, so 2**64-1 is told from a failure by the
  // pending exception. Negative numbers and 2**64 or more do fail, and get the message below,
  // which names the argument.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    PyErr_SetString(PyExc_OverflowError,
                    ("argument '" + std::string(name) + "': value out of range").c_str());
    throw py::error_already_set();
  }
  return static_cast<std::size_t>(v);
}

bool value_bool(py::handle obj, std::string_view name) {
  // Tested by identity with the two bool objects, so the integers 1 and 0 are not taken as flags
  // and end in the TypeError below.
  if (obj.ptr() == Py_True) return true;
  if (obj.ptr() == Py_False) return false;
  const char* type_name = Py_TYPE(obj.ptr())->tp_name;
  if (std::strcmp(type_name, "numpy.bool_") == 0 || std::strcmp(type_name, "numpy.bool") == 0) {
    const int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }
  type_error_for(name, "bool");
}

std::string value_str(py::handle obj, std::string_view name) {
  if (!PyUnicode_Check(obj.ptr())) type_error_for(name, "str");
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so the text is copied out. Passing the size keeps
  // embedded zero characters, and a string with lone surrogates fails here because it has no UTF-8
  // form.
  const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_str(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) raise_type_error("table settings keys must be str");
  return value_str(key, "key");
}

bool is_sequence(py::handle obj) {
  // The instance check can run Python code and fail, which is reported as -1 and must not be read
  // as "no".
  const int r = PyObject_IsInstance(obj.ptr(), process_objects().sequence_abc);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// Calls fn(key, value) for each entry in iteration order; fails when a conversion run by `fn`
// changes the dictionary's size.
template <class Fn>
void for_each_entry(py::handle dict, Fn fn) {
  const Py_ssize_t size = PyDict_Size(dict.ptr());
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(dict.ptr(), &pos, &k, &v)) {
    // PyDict_Next lends its references. `fn` may run Python code that removes the entry, so both
    // are owned for the length of the call.
    py::object key = py::reinterpret_borrow<py::object>(k);
    py::object value = py::reinterpret_borrow<py::object>(v);
    fn(key, value);
    // Checked before the next PyDict_Next, whose position is no longer reliable once the
    // dictionary has grown or shrunk.
    if (PyDict_Size(dict.ptr()) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      throw py::error_already_set();
    }
  }
}

// The value under `key`, or none when the key is absent; a failed lookup (memory running out)
// raises rather than reading as absent.
py::object get_item(py::handle dict, const char* key) {
  PyObject* v = dict_get(dict.ptr(), key);  // borrowed
  return v ? py::reinterpret_borrow<py::object>(v) : py::object();
}

// Reads one dictionary as a line. A `pts` entry wins over everything else, and a malformed one
// raises. Without it all four coordinates are needed, and a missing or non-numeric one returns
// nothing, which parse_explicit_lines skips without an error.
std::optional<ExplicitLine> explicit_line_from_dict(py::handle d) {
  if (py::object pts = get_item(d, "pts")) {
    if (PyUnicode_Check(pts.ptr())) {
      raise_type_error("argument 'pts': a str is not accepted where a list is expected");
    }
    if (!is_sequence(pts)) type_error_for("pts", "a sequence of (x, y) tuples");
    std::vector<TablePoint> points;
    const Py_ssize_t n = PySequence_Size(pts.ptr());
    if (n < 0) throw py::error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
      py::object p = py::reinterpret_steal<py::object>(PySequence_GetItem(pts.ptr(), i));
      if (!p) throw py::error_already_set();
      // Each point must be a real tuple of two: (10, 20) is accepted, the list [10, 20] is not.
      if (!PyTuple_Check(p.ptr()) || PyTuple_GET_SIZE(p.ptr()) != 2) {
        type_error_for("pts", "a sequence of (x, y) tuples");
      }
      // The tuple's items are borrowed, and `p` keeps them alive while they are converted.
      auto x = as_number(PyTuple_GET_ITEM(p.ptr(), 0));
      auto y = as_number(PyTuple_GET_ITEM(p.ptr(), 1));
      if (!x || !y) type_error_for("pts", "a sequence of (x, y) tuples");
      points.push_back({*x, *y});
    }
    return ExplicitLine(std::move(points));
  }
  std::optional<std::string> object_type;
  // An object_type that is not a str is ignored, and the entry is then read as an edge.
  if (py::object t = get_item(d, "object_type"); t && PyUnicode_Check(t.ptr())) {
    object_type = value_str(t, "object_type");
  }
  double coords[4];
  const char* names[4] = {"x0", "x1", "top", "bottom"};
  for (int i = 0; i < 4; ++i) {
    py::object v = get_item(d, names[i]);
    if (!v) return std::nullopt;
    auto num = as_number(v);
    if (!num) return std::nullopt;
    coords[i] = *num;
  }
  const double x0 = coords[0], x1 = coords[1], top = coords[2], bottom = coords[3];
  // The coordinates were read as x0, x1, top, bottom, but BBox takes x0, top, x1, bottom. With
  // x0=10, x1=50, top=20, bottom=40 the box is {10, 20, 50, 40}.
  if (object_type == "rect") return ExplicitLine(BBox{x0, top, x1, bottom});
  EdgeObj e;
  e.object_type = edge_type::kExplicitEdge;
  e.x0 = x0;
  e.x1 = x1;
  e.top = top;
  e.bottom = bottom;
  std::optional<double> width, height;
  if (py::object w = get_item(d, "width")) width = as_number(w);
  if (py::object h = get_item(d, "height")) height = as_number(h);
  // A numeric width or height in the dictionary wins, even when it disagrees with the coordinates.
  // Otherwise it is computed: x0=10 and x1=50 give a width of 40.
  e.width = width.value_or(x1 - x0);
  e.height = height.value_or(bottom - top);
  std::string orientation;
  if (py::object o = get_item(d, "orientation"); o && PyUnicode_Check(o.ptr())) {
    orientation = value_str(o, "orientation");
  }
  // A stated "v" or "h" wins. Any other text, or none, leaves it to the coordinates: x0 = x1 = 100
  // is vertical, and top = bottom = 20 with different x values is horizontal. A single point
  // counts as vertical because that test comes first, and a slanted edge keeps EdgeObj's initial
  // orientation.
  if (orientation == "v") {
    e.orientation = Orientation::Vertical;
  } else if (orientation == "h") {
    e.orientation = Orientation::Horizontal;
  } else if (std::fabs(x0 - x1) < 1e-9) {
    e.orientation = Orientation::Vertical;
  } else if (std::fabs(top - bottom) < 1e-9) {
    e.orientation = Orientation::Horizontal;
  }
  return ExplicitLine(e);
}

PageGeometry parse_geometry(py::handle item) {
  PageGeometry g;
  // Both boxes must be present before any value is converted, so a missing mediabox is reported
  // ahead of a malformed page_bbox. The other two keys are optional and keep PageGeometry's
  // initial values when absent; an explicit None is not "absent" and raises.
  if (PyDict_Check(item.ptr())) {
    py::object page_bbox = get_item(item, "page_bbox");
    if (!page_bbox) raise_value_error("geometry missing page_bbox");
    py::object mediabox = get_item(item, "mediabox");
    if (!mediabox) raise_value_error("geometry missing mediabox");
    if (py::object d = get_item(item, "initial_doctop")) {
      g.initial_doctop = value_f64(d, "initial_doctop");
    }
    if (py::object f = get_item(item, "force_crop")) g.force_crop = value_bool(f, "force_crop");
    const auto pb = parse_bbox(page_bbox, "page_bbox");
    g.page_bbox = BBox{pb[0], pb[1], pb[2], pb[3]};
    g.mediabox = parse_bbox(mediabox, "mediabox");
    return g;
  }
  if (!is_sequence(item)) raise_value_error("geometry must be a dict or 4-item sequence");
  const Py_ssize_t n = PySequence_Size(item.ptr());
  if (n < 0) throw py::error_already_set();
  if (n != 4) raise_value_error("geometry must be a 4-item sequence");
  auto at = [&](Py_ssize_t i) {
    py::object v = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), i));
    if (!v) throw py::error_already_set();
    return v;
  };
  // The sequence form is (page_bbox, mediabox, initial_doctop, force_crop). The two scalars are
  // converted before the boxes, as in the dictionary form, so both forms report the same error
  // first when several values are bad.
  g.initial_doctop = value_f64(at(2), "initial_doctop");
  g.force_crop = value_bool(at(3), "force_crop");
  const auto pb = parse_bbox(at(0), "page_bbox");
  g.page_bbox = BBox{pb[0], pb[1], pb[2], pb[3]};
  g.mediabox = parse_bbox(at(1), "mediabox");
  return g;
}

void apply_table_key(TableSettings& s, const std::string& key, py::handle v) {
  // Converts only when called, so the value under a key that matches no branch is never looked at.
  auto f = [&] { return value_f64(v, key); };
  // Entries take effect in the dictionary's order, and the keys without an axis set both axes.
  // With snap_x_tolerance=5 followed by snap_tolerance=3, x ends at 3; in the reverse order it
  // ends at 5.
  if (key == "vertical_strategy") s.vertical_strategy = value_str(v, key);
  else if (key == "horizontal_strategy") s.horizontal_strategy = value_str(v, key);
  else if (key == "explicit_vertical_lines") s.explicit_vertical_lines = parse_explicit_lines(v);
  else if (key == "explicit_horizontal_lines") s.explicit_horizontal_lines = parse_explicit_lines(v);
  else if (key == "snap_tolerance") s.snap_x_tolerance = s.snap_y_tolerance = f();
  else if (key == "snap_x_tolerance") s.snap_x_tolerance = f();
  else if (key == "snap_y_tolerance") s.snap_y_tolerance = f();
  else if (key == "join_tolerance") s.join_x_tolerance = s.join_y_tolerance = f();
  else if (key == "join_x_tolerance") s.join_x_tolerance = f();
  else if (key == "join_y_tolerance") s.join_y_tolerance = f();
  else if (key == "edge_min_length") s.edge_min_length = f();
  else if (key == "edge_min_length_prefilter") s.edge_min_length_prefilter = f();
  else if (key == "min_words_vertical") s.min_words_vertical = value_count(v, key);
  else if (key == "min_words_horizontal") s.min_words_horizontal = value_count(v, key);
  else if (key == "intersection_tolerance") s.intersection_x_tolerance = s.intersection_y_tolerance = f();
  else if (key == "intersection_x_tolerance") s.intersection_x_tolerance = f();
  else if (key == "intersection_y_tolerance") s.intersection_y_tolerance = f();
}

}  // namespace

TextDir parse_text_dir(std::string_view text) {
  // The match is exact and case-sensitive, so "TTB" is refused.
  if (text == "ttb") return TextDir::Ttb;
  if (text == "btt") return TextDir::Btt;
  if (text == "ltr") return TextDir::Ltr;
  if (text == "rtl") return TextDir::Rtl;
  raise_value_error("Invalid text direction: " + std::string(text));
}

void apply_text_settings_from_dict(TextSettings& t, py::handle dict) {
  // The shared tolerance is held back until all entries are read, so the axis keys win wherever
  // they stand: x_tolerance=1 with tolerance=5 gives x 1 and y 5 in either order.
  std::optional<double> tolerance;
  bool x_set = false, y_set = false;
  for_each_entry(dict, [&](py::handle k, py::handle v) {
    const std::string key = key_str(k);
    auto dir = [&] { return parse_text_dir(value_str(v, key)); };
    if (key == "layout") t.layout = value_bool(v, key);
    else if (key == "tolerance") tolerance = value_f64(v, key);
    else if (key == "x_tolerance") t.x_tolerance = value_f64(v, key), x_set = true;
    else if (key == "y_tolerance") t.y_tolerance = value_f64(v, key), y_set = true;
    else if (key == "x_tolerance_ratio") t.x_tolerance_ratio = value_f64(v, key);
    else if (key == "y_tolerance_ratio") t.y_tolerance_ratio = value_f64(v, key);
    else if (key == "keep_blank_chars") t.keep_blank_chars = value_bool(v, key);
    else if (key == "use_text_flow") t.use_text_flow = value_bool(v, key);
    else if (key == "vertical_ttb") t.vertical_ttb = value_bool(v, key);
    else if (key == "horizontal_ltr") t.horizontal_ltr = value_bool(v, key);
    else if (key == "expand_ligatures") t.expand_ligatures = value_bool(v, key);
    else if (key == "line_dir") t.line_dir = dir();
    else if (key == "char_dir") t.char_dir = dir();
    else if (key == "line_dir_rotated") t.line_dir_rotated = dir();
    else if (key == "char_dir_rotated") t.char_dir_rotated = dir();
    else if (key == "split_at_punctuation") t.split_at_punctuation = value_str(v, key);
  });
  // An axis without its own entry in this dictionary takes the shared value, replacing what `t`
  // held before the call.
  if (tolerance) {
    if (!x_set) t.x_tolerance = *tolerance;
    if (!y_set) t.y_tolerance = *tolerance;
  }
}

TableSettings parse_table_settings(py::handle table_settings) {
  TableSettings s = TableSettings::defaults();
  // A null handle and None both mean the defaults; the null test comes first because is_none()
  // alone would not catch it.
  if (!table_settings || table_settings.is_none()) return s;
  if (!PyDict_Check(table_settings.ptr())) {
    raise_value_error("table_settings must be a dict when provided");
  }
  for_each_entry(table_settings, [&](py::handle k, py::handle v) {
    const std::string key = key_str(k);
    // The two exact names must be tested before the `text_` prefix below. Under the prefix rule
    // text_settings would become the unknown key "settings" and be dropped, and a None for
    // text_layout would raise instead of leaving the layout flag as it is.
    if (key == "text_settings") {
      if (v.is_none()) return;
      if (!PyDict_Check(v.ptr())) raise_value_error("text_settings must be a dict when provided");
      apply_text_settings_from_dict(s.text_settings, v);
    } else if (key == "text_layout") {
      if (!v.is_none()) s.text_settings.layout = value_bool(v, key);
    } else if (key.starts_with("text_")) {
      // The five-character prefix is cut off, so text_x_tolerance is applied as x_tolerance. Each
      // such entry goes through in a dictionary of its own, so here order counts: a text_tolerance
      // sets both axes, and a text_x_tolerance after it then changes x.
      py::dict one;
      one[py::str(key.substr(5))] = v;
      apply_text_settings_from_dict(s.text_settings, one);
    } else {
      apply_table_key(s, key, v);
    }
  });
  return s;
}

std::vector<ExplicitLine> parse_explicit_lines(py::handle value) {
  std::vector<ExplicitLine> lines;
  // None means no lines, the same result as an empty list.
  if (value.is_none()) return lines;
  if (!is_sequence(value)) raise_value_error("explicit lines must be a list/tuple");
  const Py_ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) throw py::error_already_set();
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The length is read once, so if converting an item shortens the list, a later fetch raises
    // IndexError instead of reading past the end.
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
    if (!item) throw py::error_already_set();
    // A bare number is tried first and gives a line at that position: 72 becomes 72.0. A
    // dictionary may yield a line or nothing, and other items, a str among them, are skipped, so
    // the result can be shorter than the input.
    if (auto num = as_number(item)) {
      lines.emplace_back(*num);
    } else if (PyDict_Check(item.ptr())) {
      if (auto line = explicit_line_from_dict(item)) lines.push_back(std::move(*line));
    }
  }
  return lines;
}

std::vector<PageGeometry> parse_page_geometries(py::handle value) {
  // The null test must come first, because is_sequence needs a real object. None is refused here,
  // unlike in the two parsers above.
  if (!value || !is_sequence(value)) raise_value_error("geometries must be a list/tuple");
  const Py_ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) throw py::error_already_set();
  std::vector<PageGeometry> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
    if (!item) throw py::error_already_set();
    // Nothing is skipped: one bad geometry raises and the whole list is dropped, so on success
    // entry i belongs to item i of the input.
    out.push_back(parse_geometry(item));
  }
  return out;
}

std::array<double, 4> parse_bbox(py::handle value, const char* name) {
  // The declared return type lets callers write `return fail()`, although raise_value_error throws
  // and no array comes back.
  auto fail = [&]() -> std::array<double, 4> {
    raise_value_error(std::string(name) + " must be a 4-tuple/list of floats");
  };
  // A str is a sequence too, so it is ruled out by name to get this function's message.
  if (!value || PyUnicode_Check(value.ptr()) || !is_sequence(value)) return fail();
  const Py_ssize_t n = PySequence_Size(value.ptr());
  if (n < 0) throw py::error_already_set();
  if (n != 4) return fail();
  std::array<double, 4> out{};
  for (Py_ssize_t i = 0; i < 4; ++i) {
    py::object v = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
    if (!v) throw py::error_already_set();
    auto num = as_number(v);
    // A non-numeric element gives the same ValueError as a wrong length, not a TypeError. Other
    // errors from the conversion, such as an overflow, pass through unchanged.
    if (!num) return fail();
    out[static_cast<std::size_t>(i)] = *num;
  }
  return out;
}

}  // namespace quarnel::python
