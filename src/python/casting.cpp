// The lenient casting functions: arbitrary Python values to plain numbers and tuples, or None.
// No value makes them raise; only a wrong number or name of arguments does (the Signature).
// Values go through a PDF object first so that the library's own casting rules decide.
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "limits.hpp"
#include "model/object.hpp"
#include "process_objects.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "utils/casting.hpp"

namespace quarnel::python {
namespace {

// A list or tuple, or an instance of collections.abc.Sequence; a failing instance test counts
// as "no".
bool is_sequence(PyObject* o) {
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  int r = PyObject_IsInstance(o, process_objects().sequence_abc);
  if (r < 0) clear_error_unless_out_of_memory();
  return r == 1;
}

// Never raises for a value: anything that cannot be taken gives nothing. A container that
// contains itself, or nests deeper than kMaxNesting, gives nothing too.
std::optional<PDFObject> obj_to_pdf(PyObject* o, std::size_t depth = 0) {
  if (depth > limits::kMaxNesting) return std::nullopt;
  if (o == Py_None) return PDFObject::null();
  if (PyBool_Check(o)) return PDFObject::make_bool(o == Py_True);
  if (PyIndex_Check(o)) {
    PyObject* index = PyNumber_Index(o);
    if (index != nullptr) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
      Py_DECREF(index);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return PDFObject::make_int(v);
    }
    clear_error_unless_out_of_memory();
  }
  if (PyFloat_Check(o) || PyLong_Check(o) || Py_TYPE(o)->tp_as_number != nullptr) {
    double v = PyFloat_AsDouble(o);
    if (!(v == -1.0 && PyErr_Occurred())) return PDFObject::make_real(v);
    clear_error_unless_out_of_memory();
  }
  if (PyBytes_Check(o))
    return PDFObject::make_string(
        std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    // A lone surrogate has no UTF-8 form; taken as a sequence, its one-character items would be
    // such strings again, without end.
    if (text == nullptr) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    return PDFObject::make_string(std::string(text, static_cast<std::size_t>(size)));
  }
  if (PyDict_Check(o)) {
    std::vector<PDFDict::Entry> entries;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) return std::nullopt;
      Py_ssize_t size = 0;
      const char* k = PyUnicode_AsUTF8AndSize(key, &size);
      if (k == nullptr) {
        clear_error_unless_out_of_memory();
        return std::nullopt;
      }
      // The value is held: converting it may run Python code that changes the dict.
      py::object held = py::reinterpret_borrow<py::object>(value);
      auto v = obj_to_pdf(held.ptr(), depth + 1);
      if (!v) return std::nullopt;
      entries.emplace_back(std::string(k, static_cast<std::size_t>(size)), std::move(*v));
    }
    return PDFObject::make_dict(PDFDict::from_entries(std::move(entries)));
  }
  if (is_sequence(o)) {
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
      clear_error_unless_out_of_memory();
      return std::nullopt;
    }
    PDFArray items;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PySequence_GetItem(o, i);
      if (item == nullptr) {
        clear_error_unless_out_of_memory();
        return std::nullopt;
      }
      py::object held = py::reinterpret_steal<py::object>(item);
      auto v = obj_to_pdf(held.ptr(), depth + 1);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
    }
    return PDFObject::make_array(std::move(items));
  }
  return std::nullopt;
}

// Each argument in order, stopping at the first that does not convert.
template <std::size_t N>
std::optional<std::array<PDFObject, N>> objs_to_pdf(const Args& a) {
  std::array<PDFObject, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto v = obj_to_pdf(a[i].ptr());
    if (!v) return std::nullopt;
    out[i] = std::move(*v);
  }
  return out;
}

template <std::size_t N>
py::object floats_to_py(const std::optional<std::array<double, N>>& values) {
  if (!values) return py::none();
  py::tuple out(N);
  for (std::size_t i = 0; i < N; ++i) out[i] = py::float_((*values)[i]);
  return out;
}

}  // namespace

void register_casting(py::module_& m) {
  def_function(m, "safe_int", Signature("safe_int", {"obj"}),
               "safe_int(obj)\n--\n\nThe integer of obj, or None.", [](const Args& a) {
                 auto v = obj_to_pdf(a[0].ptr());
                 std::optional<std::int64_t> n = v ? safe_int(*v) : std::nullopt;
                 return n ? py::object(py::int_(*n)) : py::object(py::none());
               });
  def_function(m, "safe_float", Signature("safe_float", {"obj"}),
               "safe_float(obj)\n--\n\nobj as a float, or None.", [](const Args& a) {
                 auto v = obj_to_pdf(a[0].ptr());
                 std::optional<double> x = v ? safe_float(*v) : std::nullopt;
                 return x ? py::object(py::float_(*x)) : py::object(py::none());
               });
  def_function(m, "safe_matrix", Signature("safe_matrix", {"a", "b", "c", "d", "e", "f"}),
               "safe_matrix(a, b, c, d, e, f)\n--\n\nA matrix of six floats, or None.",
               [](const Args& a) {
                 auto v = objs_to_pdf<6>(a);
                 if (!v) return py::object(py::none());
                 auto& o = *v;
                 return floats_to_py<6>(safe_matrix(o[0], o[1], o[2], o[3], o[4], o[5]));
               });
  def_function(m, "safe_rgb", Signature("safe_rgb", {"r", "g", "b"}),
               "safe_rgb(r, g, b)\n--\n\nAn RGB colour of three floats, or None.",
               [](const Args& a) {
                 auto v = objs_to_pdf<3>(a);
                 if (!v) return py::object(py::none());
                 auto& o = *v;
                 return floats_to_py<3>(safe_rgb(o[0], o[1], o[2]));
               });
  def_function(m, "safe_cmyk", Signature("safe_cmyk", {"c", "m", "y", "k"}),
               "safe_cmyk(c, m, y, k)\n--\n\nA CMYK colour of four floats, or None.",
               [](const Args& a) {
                 auto v = objs_to_pdf<4>(a);
                 if (!v) return py::object(py::none());
                 auto& o = *v;
                 return floats_to_py<4>(safe_float_quadruple(o[0], o[1], o[2], o[3]));
               });
  def_function(m, "safe_rect", Signature("safe_rect", {"a", "b", "c", "d"}),
               "safe_rect(a, b, c, d)\n--\n\nA rectangle of four floats, or None.",
               [](const Args& a) {
                 auto v = objs_to_pdf<4>(a);
                 if (!v) return py::object(py::none());
                 auto& o = *v;
                 return floats_to_py<4>(safe_rect(o[0], o[1], o[2], o[3]));
               });
  def_function(m, "safe_rect_list", Signature("safe_rect_list", {"obj"}),
               "safe_rect_list(obj)\n--\n\nThe first four numbers of a list, or None.",
               [](const Args& a) {
                 auto v = obj_to_pdf(a[0].ptr());
                 if (!v) return py::object(py::none());
                 return floats_to_py<4>(safe_rect_list(*v));
               });
}

}  // namespace quarnel::python
