// Python callables made while the module runs, on any thread that holds the interpreter lock: a
// completion handed to an event loop (async_runtime.cpp), the watcher of a future and a stream's
// give-back (stream_async.cpp). Each is one object of a type made at import, holding a C++
// function object; making one allocates that object and the function object's copy, and when
// either fails it raises MemoryError. pybind11's function objects are made only at import:
// each copies its names and builds a record of its own, which is much more to fail per call.
//
// The callable takes as many positional arguments as `fn` has parameters, and no keywords.
// A parameter of type py::handle or py::object takes the argument as it is; any other type is
// converted as pybind11 converts call arguments. `fn` returns nothing or something pybind11
// converts; a C++ exception it throws becomes the Python error it stands for
// (set_error_from_current_exception).
#pragma once

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding.hpp"

namespace quarnel::python {

namespace py = pybind11;

namespace callable_detail {

// What a callable object holds. Interpreter lock held.
struct Body {
  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  virtual ~Body() = default;
  // A new reference, or nullptr with the error set.
  virtual PyObject* call(PyObject* const* args, std::size_t nargs) = 0;
};

// TypeError for a call with `given` positional arguments where `wanted` are taken; nullptr.
PyObject* wrong_arguments(std::size_t wanted, std::size_t given) noexcept;

// The callable object holding `body`. Throws py::error_already_set (MemoryError).
py::object wrap(std::unique_ptr<Body> body);

template <typename T>
struct CallShape : CallShape<decltype(&T::operator())> {};
template <typename C, typename R, typename... A>
struct CallShape<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename C, typename R, typename... A>
struct CallShape<R (C::*)(A...)> : CallShape<R (C::*)(A...) const> {};

template <typename T>
T argument(PyObject* arg) {
  if constexpr (std::is_same_v<T, py::handle>) {
    return py::handle(arg);
  } else if constexpr (std::is_same_v<T, py::object>) {
    return py::reinterpret_borrow<py::object>(arg);
  } else {
    return py::cast<T>(py::handle(arg));
  }
}

template <typename Fn>
class BodyOf final : public Body {
 public:
  explicit BodyOf(Fn&& fn) : fn_(std::move(fn)) {}
  explicit BodyOf(const Fn& fn) : fn_(fn) {}

  PyObject* call(PyObject* const* args, std::size_t nargs) override {
    using Args = typename CallShape<Fn>::Args;
    constexpr std::size_t kWanted = std::tuple_size_v<Args>;
    if (nargs != kWanted) return wrong_arguments(kWanted, nargs);
    try {
      return invoke<Args>(args, std::make_index_sequence<kWanted>());
    } catch (abi::__forced_unwind&) {
      // The C library ending this thread (CPython at exit, while Python code ran here).
      throw;
    } catch (...) {
      set_error_from_current_exception();
      return nullptr;
    }
  }

 private:
  template <typename Args, std::size_t... I>
  PyObject* invoke(PyObject* const* args, std::index_sequence<I...>) {
    using Result = typename CallShape<Fn>::Result;
    if constexpr (std::is_void_v<Result>) {
      fn_(argument<std::tuple_element_t<I, Args>>(args[I])...);
      return Py_NewRef(Py_None);
    } else {
      return py::cast(fn_(argument<std::tuple_element_t<I, Args>>(args[I])...)).release().ptr();
    }
  }

  Fn fn_;
};

}  // namespace callable_detail

// Interpreter lock held. Throws py::error_already_set (MemoryError).
template <typename Fn>
py::object native_callable(Fn&& fn) {
  using F = std::remove_cvref_t<Fn>;
  std::unique_ptr<callable_detail::Body> body;
  try {
    body = std::make_unique<callable_detail::BodyOf<F>>(std::forward<Fn>(fn));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    throw py::error_already_set();
  }
  return callable_detail::wrap(std::move(body));
}

// The callables' type, made once at import (process_objects.cpp). Throws py::error_already_set.
PyObject* make_native_callable_type();

}  // namespace quarnel::python
