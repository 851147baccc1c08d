// PyWriter: the byte sink that sends the converters' and the tag extractor's output to a Python
// file-like object: one `write(bytes)` call per piece, `flush()` when the object has one. No
// buffering. The pieces are UTF-8; with an encoder set (a Python incremental encoder) they are
// re-encoded by it first, a character cut between two pieces carried to the next.
//
// A failed call keeps its Python exception; later writes are refused until the owner takes the
// exception with raise_pending(), which the binding method that wrote calls before returning,
// so that a failed write surfaces as that exception and nothing is lost silently.
//
// Calls take the interpreter lock themselves (any thread, lock held or not). The object
// reference is released with the lock held; dropped during interpreter shutdown, it is leaked.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::python {

namespace py = pybind11;

class PyWriter {
 public:
  explicit PyWriter(py::object outfp);
  ~PyWriter();
  PyWriter(PyWriter&& o) noexcept;
  PyWriter& operator=(PyWriter&& o) noexcept;
  PyWriter(const PyWriter&) = delete;
  PyWriter& operator=(const PyWriter&) = delete;

  // Calls outfp.write(bytes) once; an empty buffer succeeds without calling Python. The value
  // returned by `write` is not looked at.
  bool write_all(std::string_view buf);
  // The whole length on success, 0 on failure.
  std::size_t write(std::string_view buf) { return write_all(buf) ? buf.size() : 0; }
  // Calls outfp.flush() when the object has a `flush` attribute.
  bool flush();
  // Sends the pieces through `encoder.encode(text)` from now on.
  void set_encoder(py::object encoder);
  // Ends the encoded output (`encode("", True)` after any carried bytes). No-op without encoder.
  bool finish_encoding();

  // True when a failure is waiting to be raised.
  bool failed() const { return err_type_ != nullptr; }
  // The failure's display text ("TypeError: ..."), or "" when there is none.
  std::string error_text() const;
  // Raises the kept exception (error_already_set), if any; the writer accepts writes again.
  void raise_pending();

 private:
  void keep_error();  // with the lock held and a Python error set
  void release();
  bool send(PyObject* bytes);                          // with the lock held; steals `bytes`
  bool send_encoded(std::string_view utf8, bool final);  // with the lock held

  PyObject* outfp_ = nullptr;
  PyObject* err_type_ = nullptr;
  PyObject* err_value_ = nullptr;
  PyObject* err_tb_ = nullptr;
  PyObject* encoder_ = nullptr;
  std::string carry_;  // the start of a UTF-8 sequence the last piece cut off
};

}  // namespace quarnel::python
