#include "py_writer.hpp"

#include <utility>

namespace quarnel::python {

namespace {

// Holds the interpreter lock for a scope, whether or not the thread held it before; refuses
// (held() false) during interpreter shutdown, when a foreign thread must not take it.
class GilScope {
 public:
  GilScope() {
    // The converters write with the lock held: then there is nothing to take (a converter
    // writes once per element, so this is on the hot path).
    if (PyGILState_Check() != 0) {
      held_ = true;
      return;
    }
    if (_Py_IsFinalizing()) return;
    state_ = PyGILState_Ensure();
    held_ = true;
    taken_ = true;
  }
  ~GilScope() {
    if (taken_) PyGILState_Release(state_);
  }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;
  bool held() const { return held_; }

 private:
  PyGILState_STATE state_{};
  bool held_ = false;
  bool taken_ = false;
};

// The interned name "write", made on first use with the lock held and kept for the process.
PyObject* write_name() {
  static PyObject* name = PyUnicode_InternFromString("write");
  return name;
}

}  // namespace

PyWriter::PyWriter(py::object outfp) : outfp_(outfp.release().ptr()) {}

PyWriter::~PyWriter() { release(); }

PyWriter::PyWriter(PyWriter&& o) noexcept
    : outfp_(std::exchange(o.outfp_, nullptr)),
      err_type_(std::exchange(o.err_type_, nullptr)),
      err_value_(std::exchange(o.err_value_, nullptr)),
      err_tb_(std::exchange(o.err_tb_, nullptr)) {}

PyWriter& PyWriter::operator=(PyWriter&& o) noexcept {
  if (this != &o) {
    release();
    outfp_ = std::exchange(o.outfp_, nullptr);
    err_type_ = std::exchange(o.err_type_, nullptr);
    err_value_ = std::exchange(o.err_value_, nullptr);
    err_tb_ = std::exchange(o.err_tb_, nullptr);
  }
  return *this;
}

void PyWriter::release() {
  if (outfp_ == nullptr && err_type_ == nullptr) return;
  GilScope gil;
  if (gil.held()) {
    Py_XDECREF(outfp_);
    Py_XDECREF(err_type_);
    Py_XDECREF(err_value_);
    Py_XDECREF(err_tb_);
  }
  outfp_ = err_type_ = err_value_ = err_tb_ = nullptr;
}

void PyWriter::keep_error() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (err_type_ != nullptr) {  // the first failure is the one reported
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return;
  }
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  err_type_ = type;
  err_value_ = value;
  err_tb_ = tb;
}

bool PyWriter::write_all(std::string_view buf) {
  if (buf.empty()) return true;
  if (err_type_ != nullptr || outfp_ == nullptr) return false;
  GilScope gil;
  if (!gil.held()) return false;
  PyObject* bytes = PyBytes_FromStringAndSize(buf.data(), static_cast<Py_ssize_t>(buf.size()));
  PyObject* result = nullptr;
  PyObject* name = write_name();
  if (bytes != nullptr && name != nullptr) {
    // The method is looked up on every call, as a plain `outfp.write(bytes)` would.
    result = PyObject_CallMethodOneArg(outfp_, name, bytes);
  }
  Py_XDECREF(bytes);
  if (result == nullptr) {
    keep_error();
    return false;
  }
  Py_DECREF(result);
  return true;
}

bool PyWriter::flush() {
  if (err_type_ != nullptr || outfp_ == nullptr) return false;
  GilScope gil;
  if (!gil.held()) return false;
  PyObject* method = PyObject_GetAttrString(outfp_, "flush");
  if (method == nullptr) {
    // No flush attribute (or one whose lookup fails): nothing to flush.
    PyErr_Clear();
    return true;
  }
  PyObject* result = PyObject_CallNoArgs(method);
  Py_DECREF(method);
  if (result == nullptr) {
    keep_error();
    return false;
  }
  Py_DECREF(result);
  return true;
}

std::string PyWriter::error_text() const {
  if (err_type_ == nullptr) return {};
  GilScope gil;
  if (!gil.held()) return {};
  std::string text = reinterpret_cast<PyTypeObject*>(err_type_)->tp_name;
  if (err_value_ != nullptr) {
    PyObject* s = PyObject_Str(err_value_);
    if (s != nullptr) {
      const char* utf8 = PyUnicode_AsUTF8(s);
      if (utf8 != nullptr) text += std::string(": ") + utf8;
      Py_DECREF(s);
    }
    PyErr_Clear();
  }
  return text;
}

void PyWriter::raise_pending() {
  if (err_type_ == nullptr) return;
  PyErr_Restore(std::exchange(err_type_, nullptr), std::exchange(err_value_, nullptr),
                std::exchange(err_tb_, nullptr));
  throw py::error_already_set();
}

}  // namespace quarnel::python
