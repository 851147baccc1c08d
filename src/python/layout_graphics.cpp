// LTLine, LTRect and LTCurve: painted paths, also constructible from Python so that pages can
// be built or edited there; and the readers of colours, dash patterns and original paths.
#include "fast_instance.hpp"
#include "interruptible.hpp"
#include "layout_types.hpp"
#include "signature.hpp"
#include "utils/number_format.hpp"

namespace quarnel::python {

namespace {

// The constructor's parameters, shared by the three painted classes.
Signature painted_signature(const char* cls) {
  // The order is a contract with the three constructors, which pass args[0] to args[7] to
  // PaintArgs by position. Only `linewidth` and `pts` lack a default.
  return Signature(cls, {{"linewidth"}, {"pts"}, {"stroke", py::bool_(false)},
                         {"fill", py::bool_(false)}, {"evenodd", py::bool_(false)},
                         {"stroking_color", py::none()}, {"non_stroking_color", py::none()},
                         {"dashing", py::none()}});
}

// Python counts a str as a sequence, so the readers below test for it before PySequence_Check
// would let it through.
bool is_str(py::handle o) { return PyUnicode_Check(o.ptr()); }

// A float from a Python number; nothing (and no pending error) when it is not one.
std::optional<double> try_float(py::handle o) {
  double v = PyFloat_AsDouble(o.ptr());
  // -1.0 is both a legal number and the error return, so the pending error decides which it was.
  if (v == -1.0 && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  return v;
}

// The floats of a sequence (not a str) of numbers; nothing when it is not one.
std::optional<std::vector<double>> try_float_list(py::handle o) {
  if (is_str(o) || !PySequence_Check(o.ptr())) return std::nullopt;
  Py_ssize_t n = PySequence_Size(o.ptr());
  if (n < 0) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(o.ptr(), i);
    // Converting an item can run Python code that shortens the sequence. The lookup then fails and
    // the result is nothing, not a partial list.
    if (item == nullptr) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    auto v = try_float(item);
    // Released before the test, so an item that is not a number leaves no reference behind.
    Py_DECREF(item);
    // One bad item discards the whole list: [0.5, "x"] gives nothing rather than {0.5}.
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// A point: a tuple of exactly two numbers.
Point2 point_arg(py::handle o, const char* name) {
  std::array<double, 2> p = arg_tuple<2>(o, name);
  return {p[0], p[1]};
}

// `pts`: a sequence (not a str) of points.
std::vector<Point2> points_arg(py::handle o, const char* name) {
  if (is_str(o))
    raise_type_error(std::string("argument '") + name + "': expected a sequence, not str");
  if (!PySequence_Check(o.ptr()))
    raise_type_error(std::string("argument '") + name + "': expected a sequence, not " +
                     Py_TYPE(o.ptr())->tp_name);
  py::sequence seq = py::reinterpret_borrow<py::sequence>(o);
  std::vector<Point2> out;
  out.reserve(seq.size());
  // A bad point raises out of the loop, so the caller gets either every point or an error.
  for (py::handle item : seq) out.push_back(point_arg(item, name));
  return out;
}

// Smallest box around the points, as min x, min y, max x, max y: (3, 5) and (1, 9) give {1, 5, 3,
// 9}. No points give a box of zeros.
Box4 points_box(const std::vector<Point2>& pts) {
  if (pts.empty()) return {0, 0, 0, 0};
  // Starting from the first point rather than from zeros keeps the box from stretching to the
  // origin.
  Box4 b{pts[0][0], pts[0][1], pts[0][0], pts[0][1]};
  for (const auto& p : pts) {
    b[0] = std::min(b[0], p[0]);
    b[1] = std::min(b[1], p[1]);
    b[2] = std::max(b[2], p[0]);
    b[3] = std::max(b[3], p[1]);
  }
  return b;
}

// The arguments all three constructors share, converted in parameter order.
struct PaintArgs {
  // Members are initialised in the order declared here, whatever the order of the initialiser
  // list. Moving one changes which argument's error is raised when several are wrong.
  double linewidth;
  std::vector<Point2> pts;
  bool stroke, fill, evenodd;
  Colour stroking, non_stroking;
  Dash dashing;

  // Colours and dashing are read leniently: a value of the wrong form becomes an absent one. The
  // points are strict and raise, so a call with dashing="x" succeeds without a dash pattern while
  // pts="x" fails.
  PaintArgs(py::handle lw, py::handle p, py::handle s, py::handle f, py::handle eo, py::handle sc,
            py::handle nsc, py::handle dash)
      : linewidth(arg_f64(lw, "linewidth")),
        pts(points_arg(p, "pts")),
        stroke(arg_bool(s, "stroke")),
        fill(arg_bool(f, "fill")),
        evenodd(arg_bool(eo, "evenodd")),
        stroking(parse_color(sc)),
        non_stroking(parse_color(nsc)),
        dashing(parse_dashing(dash)) {}

  // Copies what the three classes have in common. Points and `evenodd` are left to each
  // constructor, since a rectangle keeps a box, a line two ends and a curve both values.
  void fill_into(PyPainted& out) const {
    out.linewidth = linewidth;
    out.stroke = stroke;
    out.fill = fill;
    out.stroking_color = stroking;
    out.non_stroking_color = non_stroking;
    out.dashing_style = dashing;
  }
};

py::tuple point_tuple(const Point2& p) { return py::make_tuple(p[0], p[1]); }

py::list point_list(const std::vector<Point2>& pts) {
  py::list out(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    park_if_exiting();
    out[i] = point_tuple(pts[i]);
  }
  return out;
}

// Parenthesised, comma-separated numbers for the reprs. A single value would get no trailing
// comma, so this suits the two or four values passed here.
std::string tuple_form(std::initializer_list<double> values) {
  std::string out = "(";
  bool first = true;
  for (double v : values) {
    if (!first) out += ", ";
    first = false;
    append_float_tuple_form(out, v);
  }
  return out + ")";
}

// Builds a Python property by hand so that reads and writes hold the object's borrow flag and
// deletion has its own message. `get` and `set` are plain function pointers, so the lambdas passed
// in cannot capture, and callers must spell out T because a lambda does not take part in deducing
// it.
template <typename T>
void add_settable(py::class_<T>& cls, const char* name, const char* doc, py::object (*get)(const T&),
                  void (*set)(T&, py::handle)) {
  py::cpp_function fget(
      [get](const T& self) {
        // Taking the hold changes the flag, although reading leaves the value itself alone; hence
        // the const_cast.
        BorrowFlag::Shared hold(const_cast<T&>(self).borrow);
        return get(self);
      },
      py::is_method(cls));
  py::cpp_function fset(
      [set](T& self, py::handle value) {
        // The hold covers parsing as well as the assignment, since `set` does both.
        BorrowFlag::Exclusive hold(self.borrow);
        set(self, value);
      },
      py::is_method(cls));
  py::cpp_function fdel(
      [](T&) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        throw py::error_already_set();
      },
      py::is_method(cls));
  py::object property = py::module_::import("builtins").attr("property");
  if (doc != nullptr) {
    cls.attr(name) = property(fget, fset, fdel, doc);
  } else {
    cls.attr(name) = property(fget, fset, fdel);
  }
}

// The members shared by the three painted classes. All are read-only except `dashing_style` and
// `original_path`, which go through `add_settable`.
template <typename T>
void add_painted_members(py::class_<T>& cls) {
  add_box_members(cls);
  cls.def_property_readonly("linewidth", [](const T& s) { return s.linewidth; }, "Line width");
  cls.def_property_readonly("stroke", [](const T& s) { return s.stroke; }, "Whether the path is stroked");
  cls.def_property_readonly("fill", [](const T& s) { return s.fill; }, "Whether the path is filled");
  cls.def_property_readonly(
      "non_stroking_color", [](const T& s) { return colour_to_py(s.non_stroking_color); },
      "Non-stroking (fill) color");
  cls.def_property_readonly(
      "stroking_color", [](const T& s) { return colour_to_py(s.stroking_color); }, "Stroking color");
  cls.def_property_readonly("mcid", [](const T& s) { return opt_int_to_py(s.mcid); }, "Marked Content ID");
  cls.def_property_readonly("tag", [](const T& s) { return opt_str_to_py(s.tag); }, "Marked Content tag");
  add_settable<T>(
      cls, "dashing_style", "Dashing style: (pattern, phase)",
      [](const T& s) -> py::object {
        if (!s.dashing_style) return py::none();
        // The pattern comes back as a list and the phase as a float: a style set as ((3, 2), 0)
        // reads as ([3.0, 2.0], 0.0), which the setter accepts again.
        return py::make_tuple(colour_to_py(s.dashing_style->first), s.dashing_style->second);
      },
      [](T& s, py::handle v) {
        // Handled before parsing, because `parse_dashing` answers None and a malformed value alike
        // with nothing.
        if (v.is_none()) {
          s.dashing_style.reset();
          return;
        }
        Dash d = parse_dashing(v);
        // Nothing can now only mean a malformed value. Raising before the assignment keeps the
        // previous style.
        if (!d)
          raise_type_error(
              "argument 'dashing_style': expected a tuple (sequence of numbers, number) or None");
        s.dashing_style = std::move(d);
      });
  // The new path is parsed in full before it is assigned, so a value that raises leaves the old
  // path in place.
  add_settable<T>(
      cls, "original_path", nullptr,
      [](const T& s) { return original_path_to_py(s.original_path); },
      [](T& s, py::handle v) { s.original_path = parse_original_path(v); });
}

}  // namespace

// Accepts one number or a sequence of them: 0.5 gives {0.5} and (1, 0, 0) gives three components.
// None, a str or an unreadable value gives no colour, without raising.
Colour parse_color(py::handle obj) {
  if (!obj || obj.is_none() || is_str(obj)) return std::nullopt;
  // A sequence is settled here and not retried as a number. An empty one gives a colour that is
  // present but has no components.
  if (PySequence_Check(obj.ptr())) return try_float_list(obj);
  if (auto v = try_float(obj)) return std::vector<double>{*v};
  return std::nullopt;
}

Dash parse_dashing(py::handle obj) {
  // The outer value must be a real tuple of two, so ([3], 0) is read but the list [[3], 0] is not.
  // The size test has to come before the unchecked item access below.
  if (!obj || obj.is_none() || !PyTuple_Check(obj.ptr()) || PyTuple_GET_SIZE(obj.ptr()) != 2)
    return std::nullopt;
  auto pattern = try_float_list(PyTuple_GET_ITEM(obj.ptr(), 0));
  if (!pattern) return std::nullopt;
  auto phase = try_float(PyTuple_GET_ITEM(obj.ptr(), 1));
  if (!phase) return std::nullopt;
  return std::make_pair(std::move(*pattern), *phase);
}

// Reads a list of segments, each a one-character command followed by its points. Unlike the colour
// and dash readers it raises on a malformed value; absence is expressed by None, and an empty list
// gives a path that is present with no segments.
CorePath parse_original_path(py::handle obj) {
  if (!obj || obj.is_none()) return std::nullopt;
  auto as_sequence = [](py::handle o) {
    if (is_str(o)) raise_type_error("argument 'original_path': expected a list, not str");
    if (!PySequence_Check(o.ptr()))
      raise_type_error(std::string("argument 'original_path': expected a sequence, not ") +
                       Py_TYPE(o.ptr())->tp_name);
    return py::reinterpret_borrow<py::sequence>(o);
  };
  std::vector<std::pair<char32_t, std::vector<Point2>>> path;
  for (py::handle seg_obj : as_sequence(obj)) {
    py::sequence seg = as_sequence(seg_obj);
    const std::size_t n = seg.size();
    if (n == 0) raise_type_error("original_path segment must contain at least a command");
    py::object cmd_obj = seg[0];
    if (!is_str(cmd_obj))
      raise_type_error("argument 'original_path': a segment's command must be a str");
    // The length counts code points, so a command outside the basic plane still has length 1.
    const Py_ssize_t len = PyUnicode_GetLength(cmd_obj.ptr());
    if (len == 0) raise_type_error("original_path command cannot be empty");
    if (len != 1) raise_type_error("original_path command must be a single character");
    const char32_t cmd = PyUnicode_ReadChar(cmd_obj.ptr(), 0);
    std::vector<Point2> pts;
    // With two items the second may be one point or a list of points. The list is tried first: for
    // ("l", (1, 2)) the item 1 is not a point, so that reading fails and (1, 2) is taken as a
    // single point; ("c", [(1, 2), (3, 4)]) gives two points at once.
    if (n == 2) {
      py::object second = seg[1];
      bool read = false;
      if (!is_str(second)) {
        try {
          pts = points_arg(second, "original_path");
          read = true;
        } catch (py::error_already_set& e) {
          // Running out of memory says nothing about which form was meant, so it is passed on
          // rather than taken as a failed first reading.
          if (e.matches(PyExc_MemoryError)) throw;
          pts.clear();
        }
      }
      // If this reading fails too, its error is the one the caller sees.
      if (!read) pts.push_back(point_arg(second, "original_path"));
    } else {
      // Points written flat, as in ("c", p1, p2, p3). A lone command such as ("h",) runs the loop
      // zero times and has no points.
      for (std::size_t i = 1; i < n; ++i) pts.push_back(point_arg(seg[i], "original_path"));
    }
    path.emplace_back(cmd, std::move(pts));
  }
  return path;
}

// Writes each segment flat, whichever form it was read from: ("c", [p, q]) comes back as ("c", p,
// q). `parse_original_path` reads that form, so a path taken from one object can be assigned to
// another.
py::object original_path_to_py(const CorePath& path) {
  if (!path) return py::none();
  py::list out(path->size());
  for (std::size_t s = 0; s < path->size(); ++s) {
    park_if_exiting();
    const auto& [cmd, pts] = (*path)[s];
    py::tuple seg(1 + pts.size());
    std::u32string one(1, cmd);
    // The four-byte kind matches char32_t, and the call copies the character, so `one` need not
    // outlive it.
    PyObject* c = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, one.data(), 1);
    if (c == nullptr) throw py::error_already_set();
    seg[0] = py::reinterpret_steal<py::object>(c);
    for (std::size_t i = 0; i < pts.size(); ++i) seg[1 + i] = point_tuple(pts[i]);
    out[s] = seg;
  }
  return out;
}

// Each constructor converts its arguments through PaintArgs, copies the shared values and then
// derives its own geometry. `evenodd` is checked for all three classes but kept by the curve
// alone.
void register_lt_graphics(py::module_& m) {
  {
    auto cls = make_class<PyLTRect>(m, "LTRect",
                             "Layout rectangle - a rectangle in the PDF.",
                             py::dynamic_attr(), py::is_final(), plain_metaclass());
    def_init<PyLTRect>(cls, painted_signature("LTRect"), [](const Args& args) {
      PaintArgs a(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
      PyLTRect r;
      a.fill_into(r);
      // The points survive only as their bounding box: (0, 0), (10, 0), (10, 5) give (0, 0, 10,
      // 5).
      r.bbox = points_box(a.pts);
      return std::make_unique<PyLTRect>(std::move(r));
    });
    add_painted_members(cls);
    cls.def("__repr__", [](const PyLTRect& r) {
      return "LTRect(bbox=" + tuple_form({r.bbox[0], r.bbox[1], r.bbox[2], r.bbox[3]}) +
             ", linewidth=" + format_float_plain_form(r.linewidth) + ")";
    });
    FastInstance<PyLTRect>::install(cls);
  }
  {
    auto cls = make_class<PyLTLine>(m, "LTLine",
                             "Layout line - a straight line in the PDF.",
                             py::dynamic_attr(), py::is_final(), plain_metaclass());
    def_init<PyLTLine>(cls, painted_signature("LTLine"), [](const Args& args) {
      PaintArgs a(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
      PyLTLine l;
      a.fill_into(l);
      if (!a.pts.empty()) l.p0 = a.pts[0];
      // With one point both ends coincide, and with none p1 repeats the default p0. Points after
      // the second are dropped, and the box is taken from the two ends so that they do not widen
      // it.
      l.p1 = a.pts.size() > 1 ? a.pts[1] : l.p0;
      l.bbox = points_box({l.p0, l.p1});
      return std::make_unique<PyLTLine>(std::move(l));
    });
    add_painted_members(cls);
    cls.def_property_readonly("p0", [](const PyLTLine& l) { return point_tuple(l.p0); }, "Start point");
    cls.def_property_readonly("p1", [](const PyLTLine& l) { return point_tuple(l.p1); }, "End point");
    cls.def_property_readonly(
        "pts", [](const PyLTLine& l) { return point_list({l.p0, l.p1}); },
        "Get points as list for marrowdune compatibility");
    cls.def("__repr__", [](const PyLTLine& l) {
      return "LTLine(p0=" + tuple_form({l.p0[0], l.p0[1]}) + ", p1=" + tuple_form({l.p1[0], l.p1[1]}) +
             ")";
    });
    FastInstance<PyLTLine>::install(cls);
  }
  {
    auto cls = make_class<PyLTCurve>(m, "LTCurve",
                              "Python wrapper for LTCurve",
                              py::dynamic_attr(), py::is_final(), plain_metaclass());
    def_init<PyLTCurve>(cls, painted_signature("LTCurve"), [](const Args& args) {
      PaintArgs a(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
      PyLTCurve c;
      a.fill_into(c);
      // The box must be computed before the next line moves the points out of `a`.
      c.bbox = points_box(a.pts);
      c.pts = std::move(a.pts);
      c.evenodd = a.evenodd;
      return std::make_unique<PyLTCurve>(std::move(c));
    });
    add_painted_members(cls);
    cls.def_property_readonly("evenodd", [](const PyLTCurve& c) { return c.evenodd; }, "Even-odd fill rule");
    cls.def_property_readonly("pts", [](const PyLTCurve& c) { return point_list(c.pts); }, "Control points");
    cls.def("__repr__", [](const PyLTCurve& c) { return "LTCurve(pts=" + std::to_string(c.pts.size()) + ")"; });
    FastInstance<PyLTCurve>::install(cls);
  }
}

}  // namespace quarnel::python
