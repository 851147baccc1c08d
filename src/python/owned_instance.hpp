// Instances of our classes taking ownership of a C++ value, safe when memory runs out.
//
// pybind11 points a new instance at its value before it registers the instance in its map of
// instances, which allocates. When that allocation fails the value is freed twice: its factory
// constructor's holder frees it while unwinding and the instance's deallocation frees it again;
// a cast of a std::unique_ptr frees its memory with the instance and then destroys it through
// the unique_ptr. Here the instance lets go of the value before the error leaves, so the holder
// the value came in alone frees it. Interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <typeinfo>
#include <utility>

namespace quarnel::python {

namespace py = pybind11;

// Gives the instance `__init__` runs on its constructed value.
template <typename T>
void adopt_value(py::detail::value_and_holder& v_h, std::unique_ptr<T> value) {
  if (!value) throw py::type_error("constructor made no value");
  v_h.value_ptr() = value.get();
  try {
    v_h.type->init_instance(v_h.inst, &value);
  } catch (...) {
    v_h.value_ptr() = nullptr;
    throw;
  }
}

// A new instance owning `value`: what py::cast(std::move(value)) makes (None for nullptr).
template <typename T>
py::object owned_instance(std::unique_ptr<T> value) {
  if (!value) return py::none();
  const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr) return py::cast(std::move(value));  // raises pybind11's cast error
  auto inst = py::reinterpret_steal<py::object>(py::detail::make_new_instance(info->type));
  auto* wrapper = reinterpret_cast<py::detail::instance*>(inst.ptr());
  py::detail::value_and_holder v_h = wrapper->get_value_and_holder(info);
  wrapper->owned = true;
  v_h.value_ptr() = value.get();
  try {
    info->init_instance(wrapper, &value);
  } catch (...) {
    v_h.value_ptr() = nullptr;
    throw;
  }
  return inst;
}

}  // namespace quarnel::python
