#include "input.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "binding.hpp"

namespace quarnel::python {

namespace {

// Holds a buffer export. The last holder of the bytes may be a worker thread without the
// interpreter lock, so the release takes the lock itself, and is skipped when the interpreter
// is already shutting down.
struct PyBufferOwner {
  Py_buffer buffer;
  ~PyBufferOwner() {
    if (_Py_IsFinalizing()) return;
    PyGILState_STATE st = PyGILState_Ensure();
    PyBuffer_Release(&buffer);
    PyGILState_Release(st);
  }
};

bool get_byte_buffer(py::handle obj, Py_buffer* view) {
  if (PyObject_GetBuffer(obj.ptr(), view, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  bool bytes_items =
      view->itemsize == 1 && (view->format == nullptr || std::strcmp(view->format, "B") == 0 ||
                              std::strcmp(view->format, "b") == 0 ||
                              std::strcmp(view->format, "c") == 0);
  if (!bytes_items) {
    PyBuffer_Release(view);
    return false;
  }
  return true;
}

std::vector<std::uint8_t> copy_buffer(Py_buffer* view) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(view->len));
  if (!out.empty() && PyBuffer_ToContiguous(out.data(), view, view->len, 'C') != 0) {
    PyBuffer_Release(view);
    throw py::error_already_set();
  }
  PyBuffer_Release(view);
  return out;
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

PdfInput pdf_input_from_py(py::handle data) {
  auto owner = std::make_shared<PyBufferOwner>();
  if (!get_byte_buffer(data, &owner->buffer)) {
    // The owner holds no export: make sure its destructor releases nothing.
    owner->buffer.obj = nullptr;
    std::memset(&owner->buffer, 0, sizeof(owner->buffer));
    raise_type_error("data must be a bytes-like object");
  }
  Py_buffer& view = owner->buffer;
  if (view.readonly && PyBuffer_IsContiguous(&view, 'C')) {
    auto* ptr = static_cast<const std::uint8_t*>(view.buf);
    std::size_t len = static_cast<std::size_t>(view.len);
    return PdfInput{PdfBytes::from_owner(std::move(owner), ptr, len), true};
  }
  Py_buffer local = view;
  std::memset(&owner->buffer, 0, sizeof(owner->buffer));
  return PdfInput{PdfBytes::from_vector(copy_buffer(&local)), false};
}

std::pair<std::vector<std::uint8_t>, std::optional<std::string>> read_bytes_and_path(
    py::handle obj) {
  Py_buffer view;
  if (get_byte_buffer(obj, &view)) return {copy_buffer(&view), std::nullopt};

  // Path-like.
  try {
    py::object path_obj = py::module_::import("os").attr("fspath")(obj);
    if (PyUnicode_Check(path_obj.ptr())) {
      std::string path = path_obj.cast<std::string>();
      if (is_regular_file(path)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> data;
        if (in) {
          in.seekg(0, std::ios::end);
          auto size = in.tellg();
          in.seekg(0, std::ios::beg);
          if (size > 0) data.resize(static_cast<std::size_t>(size));
          if (size > 0) in.read(reinterpret_cast<char*>(data.data()), size);
        }
        if (!in) {
          std::string why = std::error_code(errno, std::generic_category()).message();
          raise_value_error("failed to read " + path + ": " + why);
        }
        return {std::move(data), path};
      }
    }
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError) && std::string(e.what()).rfind("failed to read", 0) == 0)
      throw;
    // Not a path: try the next form.
  }

  // File-like.
  PyObject* read = PyObject_GetAttrString(obj.ptr(), "read");
  if (read == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    raise_type_error("expected bytes-like object, file-like object, or path-like");
  }
  py::object read_fn = py::reinterpret_steal<py::object>(read);
  std::optional<unsigned long long> saved;
  try {
    py::object pos = obj.attr("tell")();
    unsigned long long p = PyLong_AsUnsignedLongLong(pos.ptr());
    if (PyErr_Occurred())
      PyErr_Clear();
    else
      saved = p;
  } catch (py::error_already_set&) {
  }
  py::object result = read_fn();
  std::vector<std::uint8_t> data;
  if (PyBytes_Check(result.ptr())) {
    char* p = PyBytes_AS_STRING(result.ptr());
    data.assign(p, p + PyBytes_GET_SIZE(result.ptr()));
  } else if (PyUnicode_Check(result.ptr())) {
    raise_type_error("read() returned str, expected bytes");
  } else {
    for (py::handle item : result) {
      long v = PyLong_AsLong(item.ptr());
      if (PyErr_Occurred()) throw py::error_already_set();
      if (v < 0 || v > 255) raise_type_error("byte values must be in range 0..255");
      data.push_back(static_cast<std::uint8_t>(v));
    }
  }
  if (saved) {
    try {
      obj.attr("seek")(*saved);
    } catch (py::error_already_set&) {
    }
  }
  std::optional<std::string> path;
  try {
    if (py::hasattr(obj, "name")) {
      py::object name = obj.attr("name");
      if (PyUnicode_Check(name.ptr())) {
        std::string n = name.cast<std::string>();
        if (is_regular_file(n)) path = n;
      }
    }
  } catch (py::error_already_set&) {
  }
  return {std::move(data), path};
}

}  // namespace quarnel::python
