// The fixed font tables and the width-array reader as module functions: `name2unicode`,
// `glyphname2unicode`, `latin_encoding`, `font_metrics` and `get_widths`. Every call builds new
// Python objects; nothing is shared with the library's tables.
#include <string>
#include <vector>

#include "convert.hpp"
#include "font/font_metrics.hpp"
#include "font/generated/latin_charset_data.hpp"
#include "font/glyph_list.hpp"
#include "font/width_map.hpp"
#include "font_cmap.hpp"
#include "interruptible.hpp"
#include "limits.hpp"
#include "process_objects.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// A code point above U+10FFFF makes the call fail, and its error is passed on. The result is a new
// reference, which the returned str takes over.
py::str char_to_py(char32_t ch) {
  PyObject* s = PyUnicode_FromOrdinal(static_cast<int>(ch));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// Columns run from 0 to 3: Standard, MacRoman, WinAnsi, PDFDoc. A glyph with no code in an
// encoding gives None, so a row keeps its place for it.
py::object code_or_none(const LatinCharsetRow& row, std::size_t column) {
  auto c = row.code(column);
  if (!c) return py::none();
  return py::int_(*c);
}

}  // namespace

// A list, a tuple or any instance of the sequence abstract type (str and bytes included).
bool is_py_sequence(py::handle obj) {
  // Lists and tuples are settled without the instance check below, which can run Python code and
  // raise.
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) return true;
  const int r = PyObject_IsInstance(obj.ptr(), process_objects().sequence_abc);
  // A negative result means the check itself raised, which is different from a plain "no" and must
  // not be read as one.
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

void register_font_functions(py::module_& m) {
  def_function(m, "name2unicode", Signature("name2unicode", {{"name"}}),
               "The text a glyph name stands for.", [](const Args& a) -> py::object {
                 std::string name = arg_str(a[0], "name");
                 auto text = quarnel::name2unicode(name);
                 // An empty result is how the lookup reports a name it cannot convert; the caller
                 // sees it as KeyError.
                 if (!text) {
                   PyErr_SetObject(PyExc_KeyError,
                                   py::str("Could not convert unicode name \"" + name +
                                           "\" to character")
                                       .ptr());
                   throw py::error_already_set();
                 }
                 return py::str(*text);
               });
  def_function(m, "glyphname2unicode", Signature("glyphname2unicode", {}),
               "Every glyph name of the glyph list and its character.", [](const Args&) {
                 py::dict d;
                 for (const auto& [name, ch] : quarnel::glyphname2unicode()) {
                   // Called for every entry, so a thread in the middle of the table can still be
                   // held when the process exits.
                   park_if_exiting();
                   d[py::str(std::string(name))] = char_to_py(ch);
                 }
                 return d;
               });
  def_function(m, "latin_encoding", Signature("latin_encoding", {}),
               "The Latin character set: (name, Standard, MacRoman, WinAnsi, PDFDoc) codes.",
               [](const Args&) {
                 py::list out;
                 for (const LatinCharsetRow& row : LATIN_CHARSET) {
                   // Always five items, in the order the docstring gives; callers can unpack the
                   // tuple without checking its length.
                   out.append(py::make_tuple(py::str(std::string(row.name)),
                                             code_or_none(row, 0), code_or_none(row, 1),
                                             code_or_none(row, 2), code_or_none(row, 3)));
                 }
                 return out;
               });
  def_function(m, "font_metrics", Signature("font_metrics", {}),
               "The metrics of the standard fonts: name to (info, widths).", [](const Args&) {
                 py::dict out;
                 for (const auto& [name, metrics] : font_metrics_table()) {
                   py::dict info;
                   info["FontName"] = py::str(std::string(name));
                   info["Ascent"] = py::float_(metrics.ascent);
                   info["Descent"] = py::float_(metrics.descent);
                   py::dict widths;
                   // Keyed by one-character strings, with integer widths, whereas get_widths below
                   // keys by character id and gives floats.
                   for (const GlyphWidth& w : metrics.widths)
                     widths[char_to_py(w.ch)] = py::int_(w.width);
                   out[py::str(std::string(name))] = py::make_tuple(info, widths);
                 }
                 return out;
               });
  def_function(m, "get_widths", Signature("get_widths", {{"seq"}}),
               "The widths of a W array: character id to width.", [](const Args& a) {
                 py::handle seq = a[0];
                 // A str or bytes passes this test too; what becomes of its items is left to the
                 // conversion below.
                 if (!is_py_sequence(seq)) raise_type_error("get_widths expects a sequence");
                 Py_ssize_t n = PySequence_Size(seq.ptr());
                 // Must come before the cast: a size of -1 turned into size_t would ask reserve
                 // for an enormous block.
                 if (n < 0) throw py::error_already_set();
                 std::vector<PDFObject> items;
                 items.reserve(static_cast<std::size_t>(n));
                 // The length is read once, though fetching and converting items may run Python
                 // code. A sequence that shrinks meanwhile ends in the error of
                 // PySequence_GetItem; items added to it are not read.
                 for (Py_ssize_t i = 0; i < n; ++i) {
                   PyObject* item = PySequence_GetItem(seq.ptr(), i);
                   if (item == nullptr) throw py::error_already_set();
                   // Owned before the conversion, so the reference is released even when the
                   // conversion throws.
                   auto owned = py::reinterpret_steal<py::object>(item);
                   items.push_back(py_to_pdf_object_resolving_refs(owned));
                 }
                 WidthMap widths = quarnel::get_widths(items);
                 // Checked before anything is expanded: a range from 1 to 1000000 is a single
                 // record in the map but would become a million dict entries below.
                 if (widths.id_count() > limits::kMaxExpandedWidthIds)
                   raise_value_error("get_widths: more than " +
                                     std::to_string(limits::kMaxExpandedWidthIds) +
                                     " character ids");
                 py::dict out;
                 widths.for_each_range([&](const WidthMap::Range& r) {
                   // Both ends belong to the range: 5 to 7 gives 5, 6 and 7. The counter has 64
                   // bits because a 32-bit one would wrap at 4294967295 and never leave a range
                   // ending there.
                   for (std::uint64_t id = r.first; id <= r.last; ++id) {
                     park_if_exiting();
                     out[py::int_(id)] = py::float_(r.width);
                   }
                 });
                 return out;
               });
}

}  // namespace quarnel::python
