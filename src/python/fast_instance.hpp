// Making and freeing the Python objects of the layout classes that pages hand out by the hundred
// thousand (characters, annotations, text lines and boxes, child iterators), without pybind11's
// per-object bookkeeping.
//
// pybind11 registers every instance it makes in a process-wide map (so that the same C++ pointer
// returned twice gives the same Python object) and looks up the class's type records on every
// cast and every deallocation. These objects are new on every iteration and never looked up by
// pointer, so none of that is needed: `FastInstance<T>::make` fills the instance exactly as
// pybind11 would for a class with one C++ type and a `std::unique_ptr` holder, leaving it
// unregistered, and the class's deallocator frees such an instance directly. Instances made by
// pybind11 itself (a constructor called from Python, a copy) are registered and still go through
// pybind11's own deallocator. Member functions bound through pybind11 read both kinds alike.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "owned_instance.hpp"

namespace quarnel::python {

namespace py = pybind11;

template <typename T>
class FastInstance {
 public:
  // Called once the class is complete. Classes with a layout other than the simple one keep
  // pybind11's path: `make` then falls back to py::cast.
  static void install(py::class_<T>& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
    if (info == nullptr || info->type != type ||
        info->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs() ||
        type->tp_bases == nullptr || PyTuple_GET_SIZE(type->tp_bases) != 1)
      return;
    type_ = type;
    generic_dealloc_ = type->tp_dealloc;
    type->tp_dealloc = dealloc;
  }

  // A new Python object owning `value` (interpreter lock held).
  static py::object make(T&& value) { return make(std::make_unique<T>(std::move(value))); }
  static py::object make(std::unique_ptr<T> holder) {
    if (type_ == nullptr) return owned_instance(std::move(holder));
    PyObject* self = type_->tp_alloc(type_, 0);
    if (self == nullptr) throw py::error_already_set();
    // tp_alloc zeroes the object: not registered, no patients, no weak references.
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    inst->owned = true;
    inst->simple_layout = true;
    inst->simple_value_holder[0] = holder.get();
    new (static_cast<void*>(&inst->simple_value_holder[1])) std::unique_ptr<T>(std::move(holder));
    inst->simple_holder_constructed = true;
    return py::reinterpret_steal<py::object>(self);
  }

 private:
  static void dealloc(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    if (!inst->simple_layout || !inst->simple_holder_constructed ||
        inst->simple_instance_registered || inst->has_patients) {
      generic_dealloc_(self);
      return;
    }
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC) != 0) PyObject_GC_UnTrack(self);
#if PY_VERSION_HEX >= 0x030D0000
    if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) != 0) PyObject_ClearManagedDict(self);
#endif
    // The values hold no Python object, so destroying one never runs Python code.
    std::launder(reinterpret_cast<std::unique_ptr<T>*>(&inst->simple_value_holder[1]))
        ->~unique_ptr();
    inst->simple_holder_constructed = false;
    if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    type->tp_free(self);
    Py_DECREF(type);
  }

  static inline PyTypeObject* type_ = nullptr;
  static inline destructor generic_dealloc_ = nullptr;
};

// The metaclass of the layout classes: Python's own, so that isinstance() against them takes
// the interpreter's fast path. They have no static properties and cannot be subclassed, which
// is all pybind11's metaclass adds.
inline py::metaclass plain_metaclass() {
  return py::metaclass(reinterpret_cast<PyObject*>(&PyType_Type));
}

}  // namespace quarnel::python
