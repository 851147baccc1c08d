/*
 * Puts a C++ function object behind a Python callable. `wrap` moves a Body into a new instance,
 * calls reach it through the instance's vectorcall pointer, and deallocation deletes it. The type
 * `wrap` reads from process_objects() has to be there before the first callable is made.
 */
#include "native_callable.hpp"

#include <structmember.h>

#include <cstddef>
#include <utility>

#include "process_objects.hpp"

namespace quarnel::python {

namespace {

struct CallableObject {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  callable_detail::Body* body;
};

PyObject* call_callable(PyObject* self, PyObject* const* args, std::size_t nargsf,
                        PyObject* kwnames) {
  // An empty keyword tuple passes, as it names no argument.
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
    PyErr_SetString(PyExc_TypeError, "keyword arguments are not taken");
    return nullptr;
  }
  auto* callable = reinterpret_cast<CallableObject*>(self);
  // The count's top bit may carry a vectorcall flag, which the macro masks off.
  const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  return callable->body->call(args, nargs);
}

void dealloc_callable(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // What the function holds may hold Python objects, released here with the lock held.
  delete std::exchange(reinterpret_cast<CallableObject*>(self)->body, nullptr);
  type->tp_free(self);
  // Each instance of a heap type holds a reference to it, dropped only after tp_free has used the
  // type.
  Py_DECREF(type);
}

// A type made from a spec learns its vectorcall offset through this specially named member.
PyMemberDef g_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET,
     static_cast<Py_ssize_t>(offsetof(CallableObject, vectorcall)), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_callable)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_members, g_members},
    {0, nullptr},
};

// Python code cannot instantiate the type, so no instance comes from there without the body
// `call_callable` dereferences unchecked.
PyType_Spec g_spec = {
    "_quarnel.Callback",
    sizeof(CallableObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    g_slots,
};

}  // namespace

namespace callable_detail {

PyObject* wrong_arguments(std::size_t wanted, std::size_t given) noexcept {
  PyErr_Format(PyExc_TypeError, "the callback takes %zu positional arguments but %zu were given",
               wanted, given);
  return nullptr;
}

py::object wrap(std::unique_ptr<Body> body) {
  auto* type = reinterpret_cast<PyTypeObject*>(process_objects().native_callable_type);
  CallableObject* self = PyObject_New(CallableObject, type);
  if (self == nullptr) throw py::error_already_set();
  self->vectorcall = call_callable;
  // Released only once the object exists: if allocation fails, the unique_ptr still frees the
  // body.
  self->body = body.release();
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(self));
}

}  // namespace callable_detail

PyObject* make_native_callable_type() {
  PyObject* type = PyType_FromSpec(&g_spec);
  if (type == nullptr) throw py::error_already_set();
  return type;
}

}  // namespace quarnel::python
