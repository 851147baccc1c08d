// Plane: the library's spatial index over arbitrary Python objects that have a box. The index
// holds a strong reference to every object it was given, removed ones included, until the
// Plane itself goes; objects are told apart by identity.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "interruptible.hpp"
#include "owned_instance.hpp"
#include "process_objects.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "utils/plane.hpp"

namespace quarnel::python {

struct PyPlaneItem {
  Rect bbox;
  py::object obj;
  std::uintptr_t ptr = 0;
  // Identity decides: remove() finds the object it was handed, not an equal one.
  friend bool operator==(const PyPlaneItem& a, const PyPlaneItem& b) { return a.ptr == b.ptr; }
};

inline Rect plane_bbox(const PyPlaneItem& item) {
  return item.bbox;
}

namespace {

struct PyPlane {
  Plane<PyPlaneItem> inner;
  Rect bbox;
  BorrowFlag borrow;

  int traverse(visitproc visit, void* arg) const {
    for (std::size_t i = 0; i < inner.size(); ++i) Py_VISIT(inner.at(i).obj.ptr());
    return 0;
  }
  void clear() {
    Plane<PyPlaneItem> gone;
    std::swap(gone, inner);  // references dropped after the member is already empty
  }
};

struct PyPlaneIter {
  std::vector<py::object> items;
  std::size_t index = 0;

  int traverse(visitproc visit, void* arg) const {
    for (const py::object& o : items) Py_VISIT(o.ptr());
    return 0;
  }
  void clear() {
    std::vector<py::object> gone;
    gone.swap(items);
  }
};

// The number of a box coordinate; false with no error set when it is not a number.
bool number_of(PyObject* o, double& out) {
  if (!PyFloat_Check(o) && !PyLong_Check(o) && Py_TYPE(o)->tp_as_number == nullptr) return false;
  out = PyFloat_AsDouble(o);
  if (out == -1.0 && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    return false;
  }
  return true;
}

// The box from `obj.bbox` when that is a tuple of four numbers, else from the attributes x0,
// y0, x1, y1, whose own error is raised.
PyPlaneItem plane_item_from_py(py::handle obj) {
  PyPlaneItem item;
  bool have = false;
  if (PyObject* b = PyObject_GetAttrString(obj.ptr(), "bbox")) {
    py::object held = py::reinterpret_steal<py::object>(b);
    if (PyTuple_Check(b) && PyTuple_GET_SIZE(b) == 4) {
      double v[4];
      have = true;
      for (Py_ssize_t i = 0; i < 4 && have; ++i) have = number_of(PyTuple_GET_ITEM(b, i), v[i]);
      if (have) item.bbox = Rect{v[0], v[1], v[2], v[3]};
    }
  } else {
    clear_error_unless_out_of_memory();
  }
  if (!have) {
    double v[4];
    const char* names[4] = {"x0", "y0", "x1", "y1"};
    for (int i = 0; i < 4; ++i) {
      py::object attr = obj.attr(names[i]);
      v[i] = PyFloat_AsDouble(attr.ptr());
      if (v[i] == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    item.bbox = Rect{v[0], v[1], v[2], v[3]};
  }
  item.obj = py::reinterpret_borrow<py::object>(obj);
  item.ptr = reinterpret_cast<std::uintptr_t>(obj.ptr());
  return item;
}

// A list or tuple, or a collections.abc.Sequence; a failing instance test is reported as
// unraisable and counts as "no".
bool is_sequence(py::handle obj) {
  if (PyList_Check(obj.ptr()) || PyTuple_Check(obj.ptr())) return true;
  int r = PyObject_IsInstance(obj.ptr(), process_objects().sequence_abc);
  if (r < 0) {
    PyErr_WriteUnraisable(obj.ptr());
    return false;
  }
  return r == 1;
}

Rect rect_arg(py::handle obj) {
  const auto v = arg_tuple<4>(obj, "bbox");
  return Rect{v[0], v[1], v[2], v[3]};
}

// Not a module attribute. Made at import, by register_plane, never on first use
// (process_objects.hpp says why).
void make_plane_iter_type() {
  if (py::detail::get_type_info(typeid(PyPlaneIter)) != nullptr) return;  // a retried import
  py::object scope = py::module_::import("types").attr("SimpleNamespace")();
  scope.attr("__module__") = py::str("_quarnel");
  auto cls = make_class<PyPlaneIter>(scope, "PyPlaneIter", "Iterator over a Plane.",
                                     gc_setup<PyPlaneIter>());
  cls.def("__iter__", [](py::handle self) { return py::reinterpret_borrow<py::object>(self); });
  cls.def("__next__", [](PyPlaneIter& self) -> py::object {
    if (self.index >= self.items.size()) throw py::stop_iteration();
    return self.items[self.index++];
  });
  // iter() of the iterator itself without a method lookup, which could fail for lack of memory.
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_iter = PyObject_SelfIter;
  PyType_Modified(type);
  cls.release();  // the type lives for the process
}

py::object plane_add(PyPlane& self, const Args& a) {
  BorrowFlag::Exclusive borrow(self.borrow);
  self.inner.add(plane_item_from_py(a[0]));
  return py::none();
}

// All or nothing: every box is read before the first item enters the index.
py::object plane_extend(PyPlane& self, const Args& a) {
  BorrowFlag::Exclusive borrow(self.borrow);
  if (!is_sequence(a[0]))
    raise_type_error(argument_prefix("objs") + ": expected a sequence, not " +
                     Py_TYPE(a[0].ptr())->tp_name);
  const Py_ssize_t n = PySequence_Size(a[0].ptr());
  if (n < 0) throw py::error_already_set();
  std::vector<PyPlaneItem> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* o = PySequence_GetItem(a[0].ptr(), i);
    if (o == nullptr) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(o);
    items.push_back(plane_item_from_py(held));
  }
  self.inner.extend(std::span<const PyPlaneItem>(items));
  return py::none();
}

py::object plane_remove(PyPlane& self, const Args& a) {
  BorrowFlag::Exclusive borrow(self.borrow);
  PyPlaneItem key;
  key.ptr = reinterpret_cast<std::uintptr_t>(a[0].ptr());
  return py::bool_(self.inner.remove(key));
}

py::object plane_find(PyPlane& self, const Args& a) {
  const Rect q = rect_arg(a[0]);
  BorrowFlag::Shared borrow(self.borrow);
  const auto found = self.inner.find(q);
  py::list out(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    park_if_exiting();
    out[i] = found[i]->obj;
  }
  return out;
}

py::object plane_iter(PyPlane& self, const Args&) {
  BorrowFlag::Shared borrow(self.borrow);
  auto it = std::make_unique<PyPlaneIter>();
  for (const PyPlaneItem* item : self.inner.find(self.bbox)) it->items.push_back(item->obj);
  return owned_instance(std::move(it));
}

}  // namespace

void register_plane(py::module_& m) {
  make_plane_iter_type();
  auto cls = make_class<PyPlane>(m, "Plane",
                                 "Spatial index of objects with a box, answering which of them "
                                 "overlap a rectangle.",
                                 gc_setup<PyPlane>());
  def_init<PyPlane>(cls, Signature("Plane", {"bbox", {"gridsize", py::int_(50)}}),
                    [](const Args& a) {
                      auto p = std::make_unique<PyPlane>();
                      p->bbox = rect_arg(a[0]);
                      // Accepted for callers that pass it; the trees need no grid.
                      (void)arg_i32(a[1], "gridsize");
                      return p;
                    });
  def_method<PyPlane>(cls, "add", Signature("Plane.add", {"obj"}), "Add one object.", plane_add);
  def_method<PyPlane>(cls, "extend", Signature("Plane.extend", {"objs"}),
                      "Add a sequence of objects, all or none.", plane_extend);
  def_method<PyPlane>(cls, "remove", Signature("Plane.remove", {"obj"}),
                      "Remove the first stored entry of this very object.", plane_remove);
  def_method<PyPlane>(cls, "find", Signature("Plane.find", {"bbox"}),
                      "The stored objects that overlap the box.", plane_find);
  def_method<PyPlane>(cls, "__len__", Signature("Plane.__len__", {}),
                      "Number of objects inside the plane's own box.",
                      [](PyPlane& self, const Args&) {
                        BorrowFlag::Shared borrow(self.borrow);
                        return py::int_(self.inner.find(self.bbox).size());
                      });
  def_method<PyPlane>(cls, "__iter__", Signature("Plane.__iter__", {}),
                      "Iterate over the objects inside the plane's own box.", plane_iter);
}

}  // namespace quarnel::python
