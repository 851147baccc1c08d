// LTChar and LTAnno, and the small value helpers every layout class file uses.
#include <cstdio>

#include "convert.hpp"
#include "fast_instance.hpp"
#include "layout_types.hpp"
#include "process_objects.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// Registers the character and annotation classes with Python and holds the converters that turn
// core strings, optional values, colours and boxes into Python objects. Getters call these
// converters on each read, so a list or namespace handed to Python is a fresh one. Reprs are
// assembled as UTF-8 by `quoted` and then decoded like other text. Each register function defines
// its properties first and installs the lazy instance dictionary afterwards, because that step
// looks the properties up on the class.
constexpr const char* kCharDoc = "Layout character - a single character with position and font info.";
constexpr const char* kAnnoDoc =
    "Python wrapper for LTAnno (virtual annotation like spaces/newlines)";

// Decodes one UTF-8 scalar at `i` (the strings come from the core and are well-formed; a
// stray byte is taken as itself).
char32_t next_scalar(const std::string& s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
  // three; 0xF0 >> 3 is 30, so four. A continuation byte such as 0xA9 matches none of these and
  // counts as one.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string is read as one byte, which keeps the loop below
  // from indexing past the end.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds its low six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29
  // gives 0xE9.
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  // The step is at least one byte, which is what ends the loop in `quoted`.
  i += static_cast<std::size_t>(len);
  return cp;
}

// Printable as itself: everything but the C0/C1 controls, DEL, the line and paragraph
// separators, unassigned surrogates and the format characters that would hide in a repr.
bool printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
  if (cp == 0x2028 || cp == 0x2029 || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
      cp == 0xAD)
    return false;
  // The decoder does not range-check, so such values can arrive here: F7 80 80 80 decodes to
  // 0x1C0000.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  return true;
}

}  // namespace

// Wraps the text in double quotes for a repr, escaping what would break or hide in it. Empty text
// gives just the two quotes.
std::string quoted(const std::string& utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  std::size_t i = 0;
  while (i < utf8.size()) {
    const std::size_t start = i;
    const char32_t cp = next_scalar(utf8, i);
    switch (cp) {
      // Inside the switch, `continue` moves the while loop on, so a character with a short escape
      // skips the printable test below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (printable(cp)) {
      // The source bytes are copied rather than re-encoded. A lone 0xE9 at the end therefore stays
      // one malformed byte, which `utf8_to_py` later turns into a replacement character.
      out.append(utf8, start, i - start);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += '"';
  return out;
}

py::tuple float_tuple(const double* values, std::size_t n) {
  // Owned from the start, so that a float that cannot be made frees the tuple and the floats
  // made before it (the slots after it are still empty, which a tuple's release allows).
  auto t = py::reinterpret_steal<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!t) throw py::error_already_set();
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (f == nullptr) throw py::error_already_set();
    // The tuple takes over the reference to `f`, so it is not released here.
    PyTuple_SET_ITEM(t.ptr(), static_cast<Py_ssize_t>(i), f);
  }
  return t;
}

py::tuple box_tuple(const Box4& b) { return float_tuple(b.data(), b.size()); }

namespace {

// A null pointer becomes None, while an empty vector becomes an empty list, so an absent colour
// and one without components stay distinct.
py::object components_to_py(const std::vector<double>* c) {
  if (!c) return py::none();
  auto l = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(c->size())));
  if (!l) throw py::error_already_set();
  for (std::size_t i = 0; i < c->size(); ++i) {
    PyObject* f = PyFloat_FromDouble((*c)[i]);
    if (f == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(l.ptr(), static_cast<Py_ssize_t>(i), f);
  }
  return l;
}

}  // namespace

// `&*c` passes the address of the vector held inside, so the components are not copied before they
// become floats.
py::object colour_to_py(const Colour& c) { return components_to_py(c ? &*c : nullptr); }
py::object shared_colour_to_py(const SharedColor& c) { return components_to_py(c ? &*c : nullptr); }

// A stored 0 stays 0; None stands for an absent value alone.
py::object opt_int_to_py(const std::optional<std::int32_t>& v) {
  if (!v) return py::none();
  return py::int_(*v);
}

py::str utf8_to_py(const std::string& s) {
  // The core's text is UTF-8; a stray byte must not make a read fail.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

py::object opt_str_to_py(const std::optional<std::string>& v) {
  if (!v) return py::none();
  return utf8_to_py(*v);
}

py::object shared_str_to_py(const SharedText& v) {
  if (!v) return py::none();
  return utf8_to_py(*v);
}

namespace {

py::object colour_tuple_or_zero(const SharedColor& c) {
  // The graphic state shows a missing colour as the integer 0, where the colour properties give
  // None. A present one is converted from a list to a tuple.
  if (!c) return py::int_(0);
  return py::tuple(colour_to_py(c));
}

}  // namespace

void register_lt_char(py::module_& m) {
  auto cls = make_class<PyLTChar>(m, "LTChar", kCharDoc, py::dynamic_attr(), py::is_final(),
                                  plain_metaclass());
  add_box_members(cls);
  cls.def_property_readonly(
      "fontname", [](const PyLTChar& c) { return utf8_to_py(c.value().fontname()); }, "Font name");
  cls.def_property_readonly("size", [](const PyLTChar& c) { return c.value().size; }, "Font size");
  cls.def_property_readonly(
      "upright", [](const PyLTChar& c) { return c.value().upright; },
      "Whether the character is upright");
  cls.def_property_readonly(
      "adv", [](const PyLTChar& c) { return c.value().adv; }, "Character advance width");
  cls.def_property_readonly(
      "matrix",
      [](const PyLTChar& c) {
        const Matrix& m = c.value().matrix;
        return py::make_tuple(m.a, m.b, m.c, m.d, m.e, m.f);
      },
      "Text rendering matrix (a, b, c, d, e, f)");
  cls.def_property_readonly(
      "mcid", [](const PyLTChar& c) { return opt_int_to_py(c.value().mcid); },
      "Marked Content ID (for tagged PDF accessibility)");
  cls.def_property_readonly(
      "tag", [](const PyLTChar& c) { return opt_str_to_py(c.value().tag()); },
      "Marked Content tag (e.g., \"P\", \"Span\", \"H1\")");
  cls.def_property_readonly(
      "non_stroking_color",
      [](const PyLTChar& c) { return colour_to_py(c.value().non_stroking_color()); },
      "Non-stroking (fill) color as tuple of floats");
  cls.def_property_readonly(
      "stroking_color", [](const PyLTChar& c) { return colour_to_py(c.value().stroking_color()); },
      "Stroking color as tuple of floats");
  cls.def_property_readonly("ncs", [](const PyLTChar& c) -> py::object {
    if (!c.value().ncs()) return py::none();
    return name_to_psliteral(*c.value().ncs());
  });
  cls.def_property_readonly("scs", [](const PyLTChar& c) -> py::object {
    if (!c.value().scs()) return py::none();
    return name_to_psliteral(*c.value().scs());
  });
  // Builds a new namespace on each read, so assigning to its attributes does not change the
  // character. A missing colour space leaves `ncs` or `scs` off the namespace altogether, while
  // the properties of those names return None.
  cls.def_property_readonly("graphicstate", [](const PyLTChar& c) {
    py::object ns = py::handle(process_objects().simple_namespace)();
    ns.attr("scolor") = colour_tuple_or_zero(c.value().stroking_color());
    ns.attr("ncolor") = colour_tuple_or_zero(c.value().non_stroking_color());
    if (c.value().ncs()) ns.attr("ncs") = name_to_psliteral(*c.value().ncs());
    if (c.value().scs()) ns.attr("scs") = name_to_psliteral(*c.value().scs());
    return ns;
  });
  cls.def(
      "get_text", [](const PyLTChar& c) { return utf8_to_py(c.value().text); },
      "Get the character text");
  cls.def("__repr__", [](const PyLTChar& c) {
    return utf8_to_py("LTChar(" + quoted(c.value().text) + ", fontname=" +
                      quoted(c.value().fontname()) + ")");
  });
  // Must follow the definitions above: it takes the docstrings of the box members and `get_text`
  // before replacing them with faster versions, adds `text`, and raises if a dictionary entry has
  // no data descriptor on the class.
  install_lazy_dict_char(cls);
  FastInstance<PyLTChar>::install(cls);
}

void register_lt_anno(py::module_& m) {
  auto cls = make_class<PyLTAnno>(m, "LTAnno", kAnnoDoc, py::dynamic_attr(), py::is_final(),
                                  plain_metaclass());
  def_init<PyLTAnno>(cls, Signature("LTAnno", {"text"}), [](const Args& a) {
    return std::make_unique<PyLTAnno>(PyLTAnno{arg_str(a[0], "text")});
  });
  cls.def_property_readonly(
      "text", [](const PyLTAnno& a) { return utf8_to_py(a.text); },
      "The text content (space, newline, etc.)");
  cls.def("get_text", [](const PyLTAnno& a) { return utf8_to_py(a.text); });
  cls.def("__repr__", [](const PyLTAnno& a) { return utf8_to_py("LTAnno(" + quoted(a.text) + ")"); });
  // Needs the `text` property in place, and also does the FastInstance install that
  // `register_lt_char` calls separately.
  install_lazy_dict_anno(cls);
}

}  // namespace quarnel::python
