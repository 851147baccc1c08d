/*
 * Carries values and failures across the Python boundary, and takes the borrows that keep
 * conflicting calls apart. A failure travels in one form: the Python error is set as pending, then
 * `py::error_already_set` takes it over and unwinds the C++ frames;
 * `set_error_from_current_exception` turns it back into a pending error where a C slot must
 * return. The integer readers share `index_of` for the type rule and then apply their own range,
 * while `arg_tuple` reads its elements through `arg_f64`. Raising, reading and taking a borrow all
 * touch Python's error state, so the interpreter lock must be held.
 */
#include "binding.hpp"

#include <climits>
#include <stdexcept>
#include <string_view>

#include "registry.hpp"

namespace quarnel::python {

PyObject* exception_type_of(const PdfError& err) noexcept {
  return err.kind() == PdfError::Kind::OutOfMemory ? PyExc_MemoryError : PyExc_ValueError;
}

void raise_value_error(const PdfError& err, std::string_view prefix) {
  std::string msg(prefix);
  msg += err.to_string();
  PyErr_SetString(exception_type_of(err), msg.c_str());
  throw py::error_already_set();
}

py::object error_object(const PdfError& err, std::string_view prefix) {
  std::string msg(prefix);
  msg += err.to_string();
  // Decoding with "replace" keeps a message whose bytes are not valid UTF-8 from raising a
  // decoding error in place of the exception asked for.
  PyObject* text = PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  PyObject* exc = PyObject_CallOneArg(exception_type_of(err), text);
  Py_DECREF(text);
  if (exc == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(exc);
}

void raise_type_error(const std::string& msg) {
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  throw py::error_already_set();
}

void raise_value_error(const std::string& msg) {
  PyErr_SetString(PyExc_ValueError, msg.c_str());
  throw py::error_already_set();
}

void raise_internal_error(const std::string& msg) {
  PyErr_SetString(internal_error_type(), msg.c_str());
  throw py::error_already_set();
}

double arg_float_like(py::handle obj, const char* name) {
  double v = PyFloat_AsDouble(obj.ptr());
  // -1.0 is also a legitimate result, so only a pending error tells failure from a real -1.0.
  if (v == -1.0 && PyErr_Occurred()) {
    // Just the TypeError is reworded to name the argument; whatever else the object's own
    // `__float__` raised reaches the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    raise_type_error(argument_prefix(name) + ": must be real number, not " +
                     Py_TYPE(obj.ptr())->tp_name);
  }
  return v;
}

PyObject* dict_get(PyObject* dict, const char* key) {
  if (!PyDict_Check(dict)) return nullptr;
  PyObject* k = PyUnicode_FromString(key);
  if (k == nullptr) throw py::error_already_set();
  // The result is borrowed from the dict: it stays valid only while something, normally the dict's
  // entry, still holds it. A caller that may change the dict or run Python code must take its own
  // reference first.
  PyObject* v = PyDict_GetItemWithError(dict, k);
  Py_DECREF(k);
  if (v == nullptr && PyErr_Occurred() != nullptr) throw py::error_already_set();
  return v;
}

bool is_allocation_failure(const std::exception& e) noexcept {
  // "Could not allocate tuple object!", "cpp_function::cpp_function(): Could not allocate
  // function object", ...
  static constexpr std::string_view kAllocate = "Could not allocate ";
  // pybind11's builtin exceptions, `cast_error` among them, derive from `std::runtime_error`, so
  // they pass this filter and reach the tests below.
  if (dynamic_cast<const std::runtime_error*>(&e) == nullptr) return false;
  const std::string_view what(e.what());
  if (what.find(kAllocate) != std::string_view::npos) return true;
  // pybind11 normalizes a pending error when it takes it: where the exception object of an
  // error raised by type and message cannot be made for lack of memory, CPython puts a
  // MemoryError in its place, which pybind11 reports in these words instead of raising it.
  if (what.find(": MISMATCH of original and normalized active exception types: ") !=
          std::string_view::npos &&
      what.find(" REPLACED BY MemoryError") != std::string_view::npos)
    return true;
  // A value pybind11 could not convert ("Unable to convert call argument" when it calls into
  // Python) leaves the conversion's own error pending: memory running out is that.
  return dynamic_cast<const py::cast_error*>(&e) != nullptr &&
         PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
}

void clear_error_unless_out_of_memory() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError) != 0) throw py::error_already_set();
  PyErr_Clear();
}

void set_error_from_current_exception() noexcept {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    // Tested before `set_error()`, since a `cast_error` would otherwise surface as RuntimeError
    // even when memory running out caused it.
    if (is_allocation_failure(e))
      PyErr_NoMemory();
    else
      e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    // This handler must come after those above: `std::bad_alloc` and pybind11's exceptions derive
    // from `std::exception` too and would be reported here as internal failures.
    if (is_allocation_failure(e))
      PyErr_NoMemory();
    else
      PyErr_SetString(internal_error_type(), e.what());
  } catch (...) {
    PyErr_SetString(internal_error_type(), "unknown C++ exception");
  }
}

void raise_parameter_error(const std::string& msg) {
  PyObject* type = parameter_error_type();
  if (type == nullptr) throw py::error_already_set();
  PyErr_SetString(type, msg.c_str());
  throw py::error_already_set();
}

void raise_argument_error(py::handle obj, const char* name, const char* expected) {
  raise_type_error(argument_prefix(name) + ": expected " + expected + ", not " +
                   Py_TYPE(obj.ptr())->tp_name);
}

void raise_argument_overflow(const char* name) {
  PyErr_SetString(PyExc_OverflowError, (argument_prefix(name) + ": value out of range").c_str());
  throw py::error_already_set();
}

std::string arg_str(py::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) raise_argument_error(obj, name, "str");
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, hence the copy below. Passing the size keeps embedded
  // nulls: "a\0b" gives 3 bytes. A lone surrogate has no UTF-8 form and raises here.
  const char* data = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

bool arg_bool(py::handle obj, const char* name) {
  if (obj.ptr() == Py_True) return true;
  if (obj.ptr() == Py_False) return false;
  raise_argument_error(obj, name, "bool");
}

namespace {

// An int, or any object with __index__ (a numpy integer) as the int it gives; never a bool,
// a float, str or bytes.
py::object index_of(py::handle obj, const char* name) {
  // bool is a subclass of int and has `__index__`, so it has to be refused explicitly.
  if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) raise_argument_error(obj, name, "int");
  PyObject* index = PyNumber_Index(obj.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(index);
}

// Reads an int exactly; OverflowError when it does not fit `lo..hi`.
long long read_int(py::handle obj, const char* name, long long lo, long long hi) {
  const py::object index = index_of(obj, name);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  // A value beyond long long gives -1 with `overflow` set and no pending error, so the check above
  // lets it through to here. For `arg_u32`, 2**70 is caught by `overflow`, 4294967296 by `hi` and
  // -1 by `lo`.
  if (overflow != 0 || v < lo || v > hi) raise_argument_overflow(name);
  return v;
}

}  // namespace

std::uint32_t arg_u32(py::handle obj, const char* name) {
  return static_cast<std::uint32_t>(read_int(obj, name, 0, UINT32_MAX));
}

std::uint64_t arg_u64(py::handle obj, const char* name) {
  const py::object index = index_of(obj, name);
  unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
  // 2**64 - 1 equals the error value, so the pending error decides. Negative and too large ints
  // both fail in the conversion; that error is replaced by one naming the argument.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    raise_argument_overflow(name);
  }
  return v;
}

std::int32_t arg_i32(py::handle obj, const char* name) {
  return static_cast<std::int32_t>(read_int(obj, name, INT32_MIN, INT32_MAX));
}

std::int64_t arg_i64(py::handle obj, const char* name) {
  return read_int(obj, name, LLONG_MIN, LLONG_MAX);
}

double arg_f64(py::handle obj, const char* name) {
  // Reads the stored double directly, so a float subclass's own `__float__` is not called.
  if (PyFloat_Check(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
  // Takes bool as well, True giving 1.0. An int too large for a double, such as 10**400, raises
  // Python's own OverflowError.
  if (PyLong_Check(obj.ptr())) {
    double v = PyLong_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
  }
  // Anything float() takes as a number (__float__ or __index__: numpy scalars); str and bytes
  // have neither.
  const PyNumberMethods* nb = Py_TYPE(obj.ptr())->tp_as_number;
  if (nb == nullptr || (nb->nb_float == nullptr && nb->nb_index == nullptr))
    raise_argument_error(obj, name, "float");
  double v = PyFloat_AsDouble(obj.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

// An element of the wrong type is reported under the tuple's name, without its position.
template <std::size_t N>
std::array<double, N> arg_tuple(py::handle obj, const char* name) {
  if (!PyTuple_Check(obj.ptr()) || PyTuple_GET_SIZE(obj.ptr()) != static_cast<Py_ssize_t>(N))
    raise_type_error(argument_prefix(name) + ": expected a tuple of " + std::to_string(N) +
                     " numbers, not " + Py_TYPE(obj.ptr())->tp_name);
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = arg_f64(PyTuple_GET_ITEM(obj.ptr(), static_cast<Py_ssize_t>(i)), name);
  return out;
}

// The header only declares the template, so each size used elsewhere needs an instantiation here;
// a new size without one fails to link.
template std::array<double, 2> arg_tuple<2>(py::handle, const char*);
template std::array<double, 4> arg_tuple<4>(py::handle, const char*);
template std::array<double, 6> arg_tuple<6>(py::handle, const char*);

BorrowFlag::Shared::Shared(BorrowFlag& f) : flag_(f) {
  int s = flag_.state_.load();
  do {
    // A failed exchange reloads `s`, so this test runs again on the fresh value: if the state goes
    // from 2 to -1 before the exchange, the next pass raises instead of counting up from -1.
    if (s < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      throw py::error_already_set();
    }
  } while (!flag_.state_.compare_exchange_weak(s, s + 1));
}

BorrowFlag::Exclusive::Exclusive(BorrowFlag& f) : flag_(f) {
  int expected = 0;
  // Succeeds only from 0, so any borrow still held, even by the same thread, refuses this one.
  // Throwing from the constructor means the destructor never runs, so a refused borrow does not
  // reset the holder's state to 0.
  if (!flag_.state_.compare_exchange_strong(expected, -1)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    throw py::error_already_set();
  }
}

}  // namespace quarnel::python
