/*
 * Builds the Python class LAParams and turns its instances into the parameters the layout core
 * takes. The constructor and the attribute setters convert Python values with the same readers and
 * store them in a PyLAParams; the core's own check comes later, when to_core_laparams runs for a
 * call that uses the object. Attribute access and repr go through the object's borrow flag, shared
 * for reading and exclusive for writing, the same flag that calls given the object hold shared
 * while they work.
 */
#include "params.hpp"
#include "signature.hpp"

#include <cstring>
#include <string>

#include "process_objects.hpp"
#include "registry.hpp"
#include "utils/number_format.hpp"

namespace quarnel::python {

namespace {

constexpr const char* kLAParamsDoc =
    "LAParams(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, "
    "boxes_flow=..., detect_vertical=False, all_texts=False)\n--\n\n"
    "Layout analysis parameters.\n\n"
    "Controls how characters are grouped into lines, words, and text boxes.";

// Stands for "boxes_flow left out", which differs from None. Never shown: the text signature
// says "...".
py::handle left_out() { return process_objects().left_out; }

// None becomes an empty optional, a real setting distinct from the default 0.5. The constructor
// must test for the left-out marker before calling this, since the marker is neither None nor a
// number.
std::optional<double> boxes_flow_param(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return arg_float_like(obj, "boxes_flow");
}

// A Python bool, or NumPy's boolean scalar; never an int.
bool flag_param(py::handle obj, const char* name) {
  if (PyBool_Check(obj.ptr())) return obj.ptr() == Py_True;
  // The type is matched by name, so NumPy need not be imported or linked. Its boolean scalar goes
  // by either of the two names, depending on the NumPy release.
  PyTypeObject* t = Py_TYPE(obj.ptr());
  if (std::strcmp(t->tp_name, "numpy.bool_") == 0 || std::strcmp(t->tp_name, "numpy.bool") == 0) {
    int truth = PyObject_IsTrue(obj.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
  }
  return arg_bool(obj, name);  // raises the binding layer's TypeError
}

// The text is not Python source: flags print as lower-case true and false, and a set boxes_flow is
// wrapped in Some(...), while an empty one prints None.
std::string laparams_repr(const PyLAParams& p) {
  std::string out = "LAParams(line_overlap=" + format_float_plain_form(p.line_overlap);
  out += ", char_margin=" + format_float_plain_form(p.char_margin);
  out += ", line_margin=" + format_float_plain_form(p.line_margin);
  out += ", word_margin=" + format_float_plain_form(p.word_margin);
  out += ", boxes_flow=";
  if (p.boxes_flow) {
    out += "Some(" + format_float_tuple_form(*p.boxes_flow) + ")";
  } else {
    out += "None";
  }
  out += std::string(", detect_vertical=") + (p.detect_vertical ? "true" : "false");
  out += std::string(", all_texts=") + (p.all_texts ? "true" : "false") + ")";
  return out;
}

// A read/write attribute whose deletion fails with the fixed text (Python's own property
// words it differently).
template <typename Get, typename Set>
void add_attribute(py::class_<PyLAParams>& cls, const char* name, Get get, Set set) {
  py::cpp_function fget(
      [get](const PyLAParams& self) {
        // Taking the flag changes it even though the parameters are only read, hence the
        // const_cast.
        BorrowFlag::Shared hold(const_cast<PyLAParams&>(self).borrow);
        return get(self);
      },
      py::is_method(cls));
  py::cpp_function fset(
      [set](PyLAParams& self, py::handle value) {
        // Taken before `set` runs, so it covers converting the value as well as storing it. The
        // setters convert first and assign after, so a value that fails to convert leaves the old
        // one in place.
        BorrowFlag::Exclusive hold(self.borrow);
        set(self, value);
      },
      py::is_method(cls));
  py::cpp_function fdel(
      [](PyLAParams&) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        throw py::error_already_set();
      },
      py::is_method(cls));
  // pybind11's def_property takes no deleter, so the property is made from Python's own type with
  // all three functions.
  py::object property = py::module_::import("builtins").attr("property");
  cls.attr(name) = property(fget, fset, fdel);
}

}  // namespace

PyLAParams* laparams_arg(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (!py::isinstance<PyLAParams>(obj))
    raise_type_error(argument_prefix("laparams") + ": expected LAParams or None, not " +
                     Py_TYPE(obj.ptr())->tp_name);
  // Points into the Python object, so it is valid only while something keeps that object alive.
  return &obj.cast<PyLAParams&>();
}

LAParams to_core_laparams(const PyLAParams& p) {
  auto made = LAParams::create(p.line_overlap, p.char_margin, p.line_margin, p.word_margin,
                               p.boxes_flow, p.detect_vertical, p.all_texts);
  // A refusal surfaces here and not when the attribute was set: boxes_flow=1.5 is outside -1..+1
  // and fails at this step.
  if (!made) raise_parameter_error(made.error());
  return *made;
}

void register_laparams(py::module_& m) {
  auto cls = make_class<PyLAParams>(m, "LAParams", kLAParamsDoc);
  def_init<PyLAParams>(
      cls,
      Signature("LAParams", {{"line_overlap", py::float_(0.5)}, {"char_margin", py::float_(2.0)},
                             {"line_margin", py::float_(0.5)}, {"word_margin", py::float_(0.1)},
                             {"boxes_flow", py::reinterpret_borrow<py::object>(left_out())}, {"detect_vertical", py::bool_(false)},
                             {"all_texts", py::bool_(false)}}),
      [](const Args& a) {
        auto p = std::make_unique<PyLAParams>();
        // Arguments are converted in signature order, so the first bad one is the one reported;
        // the unique_ptr frees the half-filled object when a conversion throws.
        p->line_overlap = arg_float_like(a[0], "line_overlap");
        p->char_margin = arg_float_like(a[1], "char_margin");
        p->line_margin = arg_float_like(a[2], "line_margin");
        p->word_margin = arg_float_like(a[3], "word_margin");
        // Left out keeps the member's initial 0.5, None empties it, and a number such as 0.3
        // replaces it. The marker is compared by identity.
        if (!a[4].is(left_out())) p->boxes_flow = boxes_flow_param(a[4]);
        p->detect_vertical = flag_param(a[5], "detect_vertical");
        p->all_texts = flag_param(a[6], "all_texts");
        return p;
      });

  add_attribute(
      cls, "line_overlap", [](const PyLAParams& p) { return p.line_overlap; },
      [](PyLAParams& p, py::handle v) { p.line_overlap = arg_float_like(v, "line_overlap"); });
  add_attribute(
      cls, "char_margin", [](const PyLAParams& p) { return p.char_margin; },
      [](PyLAParams& p, py::handle v) { p.char_margin = arg_float_like(v, "char_margin"); });
  add_attribute(
      cls, "line_margin", [](const PyLAParams& p) { return p.line_margin; },
      [](PyLAParams& p, py::handle v) { p.line_margin = arg_float_like(v, "line_margin"); });
  add_attribute(
      cls, "word_margin", [](const PyLAParams& p) { return p.word_margin; },
      [](PyLAParams& p, py::handle v) { p.word_margin = arg_float_like(v, "word_margin"); });
  add_attribute(
      cls, "boxes_flow",
      [](const PyLAParams& p) -> py::object {
        // An empty optional reads back as None, so assigning None and reading the attribute agree.
        if (!p.boxes_flow) return py::none();
        return py::float_(*p.boxes_flow);
      },
      [](PyLAParams& p, py::handle v) { p.boxes_flow = boxes_flow_param(v); });
  add_attribute(
      cls, "detect_vertical", [](const PyLAParams& p) { return p.detect_vertical; },
      [](PyLAParams& p, py::handle v) { p.detect_vertical = flag_param(v, "detect_vertical"); });
  add_attribute(
      cls, "all_texts", [](const PyLAParams& p) { return p.all_texts; },
      [](PyLAParams& p, py::handle v) { p.all_texts = flag_param(v, "all_texts"); });

  cls.def("__repr__", [](const PyLAParams& self) {
    BorrowFlag::Shared hold(const_cast<PyLAParams&>(self).borrow);
    return laparams_repr(self);
  });
}

}  // namespace quarnel::python
