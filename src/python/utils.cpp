// The geometry and text utility functions, then the Plane class (utils_plane.cpp).
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "binding.hpp"
#include "codec/aes.hpp"
#include "layout/bidi.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "utils/geometry.hpp"
#include "utils/text.hpp"

namespace quarnel::python {
namespace {

// Converts Python arguments to the library's matrices, rectangles, strings and bytes, calls the
// geometry, numeral, text and padding functions on them, and converts the results back to tuples,
// str or bytes. The helpers in the unnamed namespace do the conversions, and register_utils binds
// small lambdas that chain them. The bound functions share no state, so they can be called in any
// order; a bad argument or a failed result surfaces as a Python exception.
Matrix matrix_arg(py::handle obj, const char* name) {
  const auto v = arg_tuple<6>(obj, name);
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

py::tuple matrix_to_py(const Matrix& m) {
  return py::make_tuple(m.a, m.b, m.c, m.d, m.e, m.f);
}

// Corners in the order (x0, y0), (x0, y1), (x1, y0), (x1, y1): with NaN-ignoring minimum and
// maximum the first corner decides between equal values such as -0.0 and 0.0.
Rect transform_rect(const Matrix& m, const Rect& r) {
  // All four corners are needed because a rotation or skew can make any of them the extreme one. A
  // quarter turn taking (x, y) to (-y, x) sends the box (0, 0, 2, 1) to corners (0, 0), (-1, 0),
  // (0, 2) and (-1, 2), so the result is (-1, 0, 0, 2).
  const Point p[4] = {apply_matrix_pt(m, {r.x0, r.y0}), apply_matrix_pt(m, {r.x0, r.y1}),
                      apply_matrix_pt(m, {r.x1, r.y0}), apply_matrix_pt(m, {r.x1, r.y1})};
  // The first corner seeds both the minimum and the maximum, which is why the loop starts at 1. A
  // NaN here gives way to the first later corner that has a number.
  Rect out = {p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 4; ++i) {
    out.x0 = nan_min(out.x0, p[i].x);
    out.y0 = nan_min(out.y0, p[i].y);
    out.x1 = nan_max(out.x1, p[i].x);
    out.y1 = nan_max(out.y1, p[i].y);
  }
  return out;
}

py::str utf8_to_py(const std::string& s) {
  // With "replace", invalid UTF-8 becomes U+FFFD instead of raising, so a null result is a real
  // failure such as lack of memory.
  PyObject* out = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(out);
}

// Relies on raise_parameter_error throwing: the dereference below is valid only for a result that
// holds a string.
py::str numeral(const Result<std::string>& r) {
  if (!r) raise_parameter_error(r.error().text());
  return utf8_to_py(*r);
}

// A copy of the object's bytes; TypeError unless it exports a contiguous buffer of unsigned
// single bytes.
std::string buffer_bytes(py::handle obj) {
  Py_buffer view;
  // PyBUF_FORMAT makes the exporter report its element type; without it the format would be null
  // and signed bytes would pass the test below. Contiguity lets a single copy of view.len bytes
  // take everything.
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    clear_error_unless_out_of_memory();
    raise_type_error("expected bytes-like object");
  }
  // A null format means unsigned bytes by the buffer protocol. An array of type "b" has item size
  // 1 but is refused for its format, and one of type "H" for its item size.
  const bool bytes = view.itemsize == 1 &&
                     (view.format == nullptr || std::strcmp(view.format, "B") == 0);
  std::string out;
  if (bytes) out.assign(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  // Released before the raise, which would otherwise skip it and leave the exporter locked, a
  // bytearray unable to resize for instance. The verdict is kept in a local because the view must
  // not be read after this.
  PyBuffer_Release(&view);
  if (!bytes) raise_type_error("expected bytes-like object");
  return out;
}

}  // namespace

// Declared outside the unnamed namespace so that it names the function defined in the other source
// file.
void register_plane(py::module_& m);  // utils_plane.cpp

void register_utils(py::module_& m) {
  def_function(m, "mult_matrix", Signature("mult_matrix", {"m1", "m0"}),
               "mult_matrix(m1, m0)\n--\n\nThe matrix that applies m1 and then m0.",
               [](const Args& a) {
                 return matrix_to_py(mult_matrix(matrix_arg(a[0], "m1"), matrix_arg(a[1], "m0")));
               });
  def_function(m, "translate_matrix", Signature("translate_matrix", {"m", "v"}),
               "translate_matrix(m, v)\n--\n\nThe matrix m translated by the vector v.",
               [](const Args& a) {
                 const Matrix mt = matrix_arg(a[0], "m");
                 const auto v = arg_tuple<2>(a[1], "v");
                 // The shift happens in m's own coordinates, before m applies, so only e and f
                 // change: m = (2, 0, 0, 3, 10, 20) with v = (5, 1) gives e = 5*2 + 1*0 + 10 = 20
                 // and f = 5*0 + 1*3 + 20 = 23. std::fma skips the rounding of the first product,
                 // so a plain expression could differ in the last bits.
                 return matrix_to_py(Matrix{mt.a, mt.b, mt.c, mt.d,
                                            std::fma(v[0], mt.a, v[1] * mt.c) + mt.e,
                                            std::fma(v[0], mt.b, v[1] * mt.d) + mt.f});
               });
  def_function(m, "apply_matrix_pt", Signature("apply_matrix_pt", {"m", "v"}),
               "apply_matrix_pt(m, v)\n--\n\nThe point v transformed by m.", [](const Args& a) {
                 const Matrix mt = matrix_arg(a[0], "m");
                 const auto v = arg_tuple<2>(a[1], "v");
                 const Point p = apply_matrix_pt(mt, {v[0], v[1]});
                 return py::make_tuple(p.x, p.y);
               });
  def_function(m, "apply_matrix_rect", Signature("apply_matrix_rect", {"m", "rect"}),
               "apply_matrix_rect(m, rect)\n--\n\nThe bounding box of the rectangle transformed "
               "by m.",
               [](const Args& a) {
                 const Matrix mt = matrix_arg(a[0], "m");
                 const auto r = arg_tuple<4>(a[1], "rect");
                 const Rect out = transform_rect(mt, {r[0], r[1], r[2], r[3]});
                 return py::make_tuple(out.x0, out.y0, out.x1, out.y1);
               });
  def_function(m, "format_int_alpha", Signature("format_int_alpha", {"value"}),
               "format_int_alpha(value)\n--\n\nThe value in lower-case letters: 1 is a, 27 is aa.",
               [](const Args& a) { return numeral(format_int_alpha(arg_u32(a[0], "value"))); });
  def_function(m, "format_int_roman", Signature("format_int_roman", {"value"}),
               "format_int_roman(value)\n--\n\nThe value as a lower-case roman numeral.",
               [](const Args& a) { return numeral(format_int_roman(arg_u32(a[0], "value"))); });
  def_function(m, "shorten_str", Signature("shorten_str", {"s", "size"}),
               "shorten_str(s, size)\n--\n\nThe text cut to about size characters.",
               [](const Args& a) {
                 const std::string s = arg_str(a[0], "s");
                 // Read as 64 bits so that a size such as 5000000000 is accepted and clamped
                 // rather than refused.
                 const std::uint64_t size = arg_u64(a[1], "size");
                 // Beyond the text's own length nothing is cut, so a larger size means the same.
                 const auto capped =
                     static_cast<std::uint32_t>(size < UINT32_MAX ? size : UINT32_MAX);
                 return utf8_to_py(shorten_str(s, capped));
               });
  def_function(m, "reorder_text_for_output", Signature("reorder_text_for_output", {"text"}),
               "reorder_text_for_output(text)\n--\n\nThe text in display order.",
               [](const Args& a) {
                 return utf8_to_py(reorder_text_for_output(arg_str(a[0], "text")));
               });
  def_function(m, "unpad_aes", Signature("unpad_aes", {"data"}),
               "unpad_aes(data)\n--\n\nThe data without its block-cipher padding.",
               [](const Args& a) {
                 // This local copy must outlive the span below, which only points into it.
                 const std::string data = buffer_bytes(a[0]);
                 const auto in = std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
                 const auto out = unpad_aes(in);
                 return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
               });
  // Also creates the iterator type of Plane, so this has to run at import.
  register_plane(m);
}

}  // namespace quarnel::python
