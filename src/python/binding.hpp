// Shared machinery of the binding layer: strict argument readers (the rules pybind11's
// converting casters do not follow), turning PdfError and C++ failures into Python exceptions,
// and borrow flags for objects that one call may hold exclusively.
//
// Functions, methods, constructors and classes are registered through signature.hpp
// (def_function, def_method, def_init, make_class, gc_setup), never with pybind11's py::arg
// matching, whose refusal text repeats the repr of every argument.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/pdf_error.hpp"

namespace quarnel::python {

namespace py = pybind11;

// ---- errors ----

// The Python exception a PdfError stands for: MemoryError for OutOfMemory, else ValueError.
PyObject* exception_type_of(const PdfError& err) noexcept;
// Raises ValueError(prefix + err.to_string()) (MemoryError for OutOfMemory).
[[noreturn]] void raise_value_error(const PdfError& err, std::string_view prefix);
// The exception object raise_value_error raises, made without raising it.
py::object error_object(const PdfError& err, std::string_view prefix);
[[noreturn]] void raise_type_error(const std::string& msg);
[[noreturn]] void raise_value_error(const std::string& msg);
// The exception for a broken invariant inside the library (derives from BaseException).
[[noreturn]] void raise_internal_error(const std::string& msg);
// A caller's parameter that cannot be used: an exception that is both a ValueError and the
// internal-failure exception (registry.hpp).
[[noreturn]] void raise_parameter_error(const std::string& msg);

// For the C-level slots of the Python API, which must return an error value instead of
// throwing: sets the Python error that the exception being handled stands for (a C++ exception
// that escaped the core becomes the internal-failure exception). Call only inside a catch block.
void set_error_from_current_exception() noexcept;

// True for pybind11's report of a Python object it could not allocate ("Could not allocate list
// object!"), a std::runtime_error that stands for running out of memory, for its report of a
// pending error whose exception object could not be made (a MemoryError took its place), and for
// its cast error while a MemoryError is pending (interpreter lock held).
bool is_allocation_failure(const std::exception& e) noexcept;

// Clears the pending error, which the caller reads as a value that cannot be taken (nothing, a
// default, the next way to read it); memory running out is no such value, and is raised instead
// (py::error_already_set with the MemoryError pending). Interpreter lock held.
void clear_error_unless_out_of_memory();

// Runs `fn`; translates std::bad_alloc to MemoryError and other C++ exceptions that escaped the
// core into the internal-failure exception. Python errors pass through.
template <typename Fn>
decltype(auto) guard_internal(Fn&& fn) {
  try {
    return fn();
  } catch (py::error_already_set&) {
    throw;
  } catch (py::builtin_exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw py::error_already_set();
  } catch (const std::exception& e) {
    if (is_allocation_failure(e)) {
      PyErr_NoMemory();
      throw py::error_already_set();
    }
    raise_internal_error(e.what());
  }
}

// The value under `key` in a dict (borrowed), or nullptr when the key is absent. Unlike
// PyDict_GetItemString, a lookup that fails (memory running out while the key is made, a key
// whose comparison raises) raises instead of reading as absent.
PyObject* dict_get(PyObject* dict, const char* key);

// ---- argument readers (name is the parameter name, used in messages) ----
// Their errors name the argument, its type and, inside a call bound by a `Signature`
// (signature.hpp), the function; never the value.

// "f() argument 'name'" inside a bound call, else "argument 'name'".
std::string argument_prefix(const char* name);
// TypeError "<prefix>: expected <expected>, not <type>".
[[noreturn]] void raise_argument_error(py::handle obj, const char* name, const char* expected);
[[noreturn]] void raise_argument_overflow(const char* name);

// Anything Python can turn into a float: float, int, bool, `__float__` or `__index__`.
double arg_float_like(py::handle obj, const char* name);
// A Python `str` (not bytes) as UTF-8.
std::string arg_str(py::handle obj, const char* name);
// A Python `bool` only (not int, not None).
bool arg_bool(py::handle obj, const char* name);
// A Python int (or an object with __index__, never a bool) in range; OverflowError when out of
// range, TypeError when not an int.
std::uint32_t arg_u32(py::handle obj, const char* name);
std::uint64_t arg_u64(py::handle obj, const char* name);
std::int32_t arg_i32(py::handle obj, const char* name);
std::int64_t arg_i64(py::handle obj, const char* name);
// A Python float or int, or an object with __float__ or __index__, as double.
double arg_f64(py::handle obj, const char* name);
// A tuple of exactly N numbers (a list is refused).
template <std::size_t N>
std::array<double, N> arg_tuple(py::handle obj, const char* name);

// ---- borrow flags ----

// Shared/exclusive borrow of a Python-visible object, so that a call that changes the object
// cannot run while another call (possibly with the interpreter lock released) reads it.
class BorrowFlag {
 public:
  class Shared {
   public:
    explicit Shared(BorrowFlag& f);
    ~Shared() { flag_.state_.fetch_sub(1); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    BorrowFlag& flag_;
  };
  class Exclusive {
   public:
    explicit Exclusive(BorrowFlag& f);
    ~Exclusive() { flag_.state_.store(0); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    BorrowFlag& flag_;
  };

 private:
  // >0: number of shared borrows; -1: exclusively borrowed.
  std::atomic<int> state_{0};
};

}  // namespace quarnel::python
