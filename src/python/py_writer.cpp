#include "py_writer.hpp"

#include <utility>

#include "process_objects.hpp"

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

PyObject* write_name() { return process_objects().write_name; }
PyObject* encode_name() { return process_objects().encode_name; }

}  // namespace

PyWriter::PyWriter(py::object outfp) : outfp_(outfp.release().ptr()) {}

PyWriter::~PyWriter() { release(); }

PyWriter::PyWriter(PyWriter&& o) noexcept
    : outfp_(std::exchange(o.outfp_, nullptr)),
      err_type_(std::exchange(o.err_type_, nullptr)),
      err_value_(std::exchange(o.err_value_, nullptr)),
      err_tb_(std::exchange(o.err_tb_, nullptr)),
      encoder_(std::exchange(o.encoder_, nullptr)),
      carry_(std::move(o.carry_)) {}

PyWriter& PyWriter::operator=(PyWriter&& o) noexcept {
  if (this != &o) {
    release();
    outfp_ = std::exchange(o.outfp_, nullptr);
    err_type_ = std::exchange(o.err_type_, nullptr);
    err_value_ = std::exchange(o.err_value_, nullptr);
    err_tb_ = std::exchange(o.err_tb_, nullptr);
    encoder_ = std::exchange(o.encoder_, nullptr);
    carry_ = std::move(o.carry_);
  }
  return *this;
}

void PyWriter::release() {
  if (outfp_ == nullptr && err_type_ == nullptr && encoder_ == nullptr) return;
  GilScope gil;
  if (gil.held()) {
    Py_XDECREF(encoder_);
    Py_XDECREF(outfp_);
    Py_XDECREF(err_type_);
    Py_XDECREF(err_value_);
    Py_XDECREF(err_tb_);
  }
  outfp_ = err_type_ = err_value_ = err_tb_ = encoder_ = nullptr;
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
  if (encoder_ != nullptr) return send_encoded(buf, false);
  return send(PyBytes_FromStringAndSize(buf.data(), static_cast<Py_ssize_t>(buf.size())));
}

bool PyWriter::send(PyObject* bytes) {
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

namespace {

// The length of `s` without a final UTF-8 sequence that is cut short (at most 3 bytes).
std::size_t complete_utf8_prefix(std::string_view s) {
  std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back && b >= 0xC0 && b <= 0xF4 ? n - back : n;
  }
  return n;
}

}  // namespace

bool PyWriter::send_encoded(std::string_view utf8, bool final) {
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(utf8);
    utf8 = joined;
  }
  std::size_t whole = final ? utf8.size() : complete_utf8_prefix(utf8);
  std::string rest(utf8.substr(whole));
  // The pieces are UTF-8 by construction; a stray ill-formed byte becomes U+FFFD.
  PyObject* text =
      PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(whole), "replace");
  carry_ = std::move(rest);
  if (text == nullptr) {
    keep_error();
    return false;
  }
  PyObject* encoded = PyObject_CallMethodObjArgs(encoder_, encode_name(), text,
                                                 final ? Py_True : Py_False, nullptr);
  Py_DECREF(text);
  if (encoded == nullptr) {
    keep_error();
    return false;
  }
  if (!PyBytes_Check(encoded)) {
    Py_DECREF(encoded);
    PyErr_SetString(PyExc_TypeError, "encoder returned a non-bytes object");
    keep_error();
    return false;
  }
  if (PyBytes_GET_SIZE(encoded) == 0) {
    Py_DECREF(encoded);
    return true;
  }
  return send(encoded);
}

void PyWriter::set_encoder(py::object encoder) {
  Py_XDECREF(encoder_);
  encoder_ = encoder.is_none() ? nullptr : encoder.release().ptr();
}

bool PyWriter::finish_encoding() {
  if (encoder_ == nullptr) return true;
  if (err_type_ != nullptr || outfp_ == nullptr) return false;
  GilScope gil;
  if (!gil.held()) return false;
  return send_encoded({}, true);
}

bool PyWriter::flush() {
  if (err_type_ != nullptr || outfp_ == nullptr) return false;
  GilScope gil;
  if (!gil.held()) return false;
  PyObject* method = PyObject_GetAttrString(outfp_, "flush");
  if (method == nullptr) {
    // Memory running out is the write's failure; no flush attribute (or one whose lookup fails
    // otherwise): nothing to flush.
    if (PyErr_ExceptionMatches(PyExc_MemoryError) != 0) {
      keep_error();
      return false;
    }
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
