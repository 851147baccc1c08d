/*
 * Converts names through Python's file system encoder and decoder. The encoding functions share
 * one path and differ in how they fail: arg_path first rejects other types by argument name,
 * fs_name raises the encoder's error, and fs_name_of_str returns nothing.
 */
#include "fs_names.hpp"

#include "binding.hpp"

namespace quarnel::python {

namespace {

// The encoder's bytes (a new reference), or nullptr with its error set.
PyObject* encode_name(py::handle str) { return PyUnicode_EncodeFSDefault(str.ptr()); }

// Copies by the stored size, so a NUL inside the name does not cut it short.
std::string bytes_text(PyObject* bytes) {
  return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

}  // namespace

std::string arg_path(py::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_argument_error(obj, name, "str");
  return fs_name(obj);
}

std::string fs_name(py::handle str) {
  PyObject* encoded = encode_name(str);
  if (encoded == nullptr) throw py::error_already_set();
  // Releases the encoder's new reference on return, after the bytes are copied, and also if the
  // copy throws.
  const py::object held = py::reinterpret_steal<py::object>(encoded);
  return bytes_text(encoded);
}

std::optional<std::string> fs_name_of_str(py::handle str) {
  if (!PyUnicode_Check(str.ptr())) return std::nullopt;
  PyObject* encoded = encode_name(str);
  if (encoded == nullptr) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  const py::object held = py::reinterpret_steal<py::object>(encoded);
  return bytes_text(encoded);
}

py::str fs_name_to_py(std::string_view name) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

}  // namespace quarnel::python
