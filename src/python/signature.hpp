// Registration helpers every binding file uses for its functions, methods, constructors and
// classes.
//
// Arguments are bound here, by name and position, the way CPython binds the arguments of its
// own functions, and with its texts ("f() got an unexpected keyword argument 'x'"). pybind11's
// own overload matching is never asked to refuse a call: its refusal repeats the repr of every
// argument, which for a document is the whole file. So every callable is registered as taking
// (*args, **kwargs) and binds them through a `Signature`; argument errors name the function and
// the argument, never a value.
//
// Classes are made with `make_class`, which removes the `_pybind11_conduit_v1_` member pybind11
// adds (the Python surface has none), refuses pickling and the members of unconstructed
// instances (below), and, with `gc_setup<T>()`, makes instances of T take part in garbage
// collection (T provides `int traverse(visitproc, void*) const` and `void clear()`).
//
// Usage:
//   auto cls = make_class<PyFoo>(m, "Foo", "Doc.", gc_setup<PyFoo>());
//   def_init<PyFoo>(cls, Signature("Foo", {{"data"}, {"caching", py::bool_(true)}}),
//                   [](const Args& a) { return std::make_unique<PyFoo>(...a[0]...); });
//   def_method<PyFoo>(cls, "get", Signature("Foo.get", {{"index"}}), "Doc.",
//                     [](PyFoo& self, const Args& a) -> py::object { ... });
//   def_function(m, "bar", Signature("bar", {{"x"}}), "Doc.", [](const Args& a) { ... });
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "owned_instance.hpp"

namespace quarnel::python {

namespace py = pybind11;

struct Param {
  Param(const char* n) : name(n) {}  // NOLINT: a required parameter reads as its name
  Param(const char* n, py::object d) : name(n), default_value(std::move(d)) {}
  const char* name;
  py::object default_value;  // empty: required
};

// The arguments of one call, one per parameter in order. Borrowed: valid during the call.
class Args {
 public:
  py::handle operator[](std::size_t i) const { return values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  friend class Signature;
  std::vector<py::handle> values_;
};

class Signature {
 public:
  // `fname` is how errors name the callable: "extract_text", "PDFDocument.getobj".
  Signature(std::string fname, std::initializer_list<Param> params);
  // Binds positional arguments to the parameters in order, then keywords by name; fills
  // defaults. TypeError in CPython's words for too many, missing, unknown or repeated ones.
  Args bind(const py::args& args, const py::kwargs& kwargs) const;
  const std::string& name() const { return fname_; }
  // The parameters as a signature shows them: "data, password='', caching=True".
  std::string params_text() const;

 private:
  std::string fname_;
  std::vector<Param> params_;
};

// While alive, the argument readers of binding.hpp name `fname` in their errors.
class CallContext {
 public:
  explicit CallContext(const std::string& fname);
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

 private:
  const std::string* previous_;
};

// The instance of T behind `self`; TypeError naming `fname` for another object.
template <typename T>
T& self_cast(py::handle self, const std::string& fname) {
  if (!py::isinstance<T>(self))
    raise_type_error("descriptor '" + fname + "' requires a '" +
                     py::type::of<T>().attr("__name__").template cast<std::string>() +
                     "' object but received a '" + Py_TYPE(self.ptr())->tp_name + "'");
  return self.cast<T&>();
}

template <typename Fn>
void def_function(py::module_& m, const char* name, Signature sig, const char* doc, Fn fn) {
  auto shared = std::make_shared<const Signature>(std::move(sig));
  m.def(
      name,
      [shared, fn](py::args args, py::kwargs kwargs) -> py::object {
        CallContext ctx(shared->name());
        Args a = shared->bind(args, kwargs);
        return guard_internal([&]() -> py::object { return py::object(fn(a)); });
      },
      doc);
}

template <typename T, typename Cls, typename Fn>
void def_method(Cls& cls, const char* name, Signature sig, const char* doc, Fn fn) {
  auto shared = std::make_shared<const Signature>(std::move(sig));
  cls.def(
      name,
      [shared, fn](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
        CallContext ctx(shared->name());
        T& obj = self_cast<T>(self, shared->name());
        Args a = shared->bind(args, kwargs);
        return guard_internal([&]() -> py::object { return py::object(fn(obj, a)); });
      },
      doc);
}

// A class method; `fn(py::handle klass, const Args&)`.
template <typename Cls, typename Fn>
void def_classmethod(Cls& cls, const char* name, Signature sig, const char* doc, Fn fn) {
  auto shared = std::make_shared<const Signature>(std::move(sig));
  py::cpp_function f(
      [shared, fn](py::handle klass, py::args args, py::kwargs kwargs) -> py::object {
        CallContext ctx(shared->name());
        Args a = shared->bind(args, kwargs);
        return guard_internal([&]() -> py::object { return py::object(fn(klass, a)); });
      },
      py::name(name), py::doc(doc));
  PyObject* cm = PyClassMethod_New(f.ptr());
  if (cm == nullptr) throw py::error_already_set();
  py::setattr(cls, name, py::reinterpret_steal<py::object>(cm));
}

// The docstring of a constructor taking `params` ("width, bytealign=False"): only the
// "__init__(self, ...)\n--\n\n" line, which CPython turns into the method's __text_signature__,
// so that help() and inspect.signature show the parameters of a class.
std::string init_doc(std::string_view params);
// Puts "Name(params)\n--\n\n" in front of the class's internal docstring (unless it has such a
// line already), which CPython reads as the class's __text_signature__; the class's __doc__, set
// when the class was made, stays the exact text it was given.
void set_class_text_signature(py::handle cls, std::string_view params);

// `fn(const Args&)` returns a std::unique_ptr<T>.
template <typename T, typename Cls, typename Fn>
void def_init(Cls& cls, Signature sig, Fn fn) {
  auto shared = std::make_shared<const Signature>(std::move(sig));
  const std::string params = shared->params_text();
  cls.def(
      "__init__",
      // pybind11's factory constructor frees the value twice when registering the instance
      // fails (owned_instance.hpp).
      [shared, fn](py::detail::value_and_holder& v_h, py::args args, py::kwargs kwargs) {
        CallContext ctx(shared->name());
        Args a = shared->bind(args, kwargs);
        adopt_value(v_h, guard_internal([&] { return std::unique_ptr<T>(fn(a)); }));
      },
      py::detail::is_new_style_constructor(), py::doc(init_doc(params).c_str()));
  set_class_text_signature(cls, params);
}

// Removes the member pybind11 adds to every class; harmless when it is absent.
void remove_conduit(py::handle cls);

// An instance whose constructor never ran (`cls.__new__(cls)`, a subclass whose `__init__` skips
// the base's, a failed constructor) holds no value. pybind11 then gives each bound member a new,
// never-written allocation of the value's size to read: the hook it calls for that allocation
// raises instead, so every member of such an instance, and every argument that is one, is a
// TypeError. Instances made by a constructor or by the library never reach it.
[[noreturn]] void raise_not_initialised(const py::detail::type_info* info);
// Copying and pickling end in the TypeError object's own path gives for protocols 2 and up
// ("cannot pickle 'X' object") whatever the protocol: the older protocols' path (copyreg)
// would make an instance of pybind11's base class itself, which ends the process.
void refuse_pickling(py::handle cls);

template <typename T>
void* refuse_unconstructed_value(std::size_t) {
  raise_not_initialised(py::detail::get_type_info(typeid(T)));
}

// Instances whose allocation may fail. pybind11 makes every instance of a class (its casts of a
// value, and `__new__`) through the class's tp_alloc and uses the result unchecked, so a failed
// allocation would be dereferenced. Our classes get a tp_alloc that throws instead, which
// pybind11's casts pass on and the call dispatcher turns into MemoryError, and a tp_new, where
// CPython calls in, that catches it (no C++ exception may cross a CPython frame) and checks the
// allocation of a class Python derives from ours, which CPython gives its own tp_alloc; and a
// tp_init for classes without a constructor that raises its TypeError without C++ allocations.
void use_checked_allocation(PyHeapTypeObject* heap_type);

// Once the class's `__iter__` is defined: iter() of an instance raises what looking up or
// calling `__iter__` raised (MemoryError), never "object is not iterable".
void use_checked_iter(py::handle cls);
// `type(self).<name>(self)`: what the checked slots call, failing with the error the lookup or
// the call raised (CPython's own slots read a failed lookup as a missing method).
PyObject* call_class_method(PyObject* self, PyObject* name);
// The same for repr() of a class that defines `__repr__`: MemoryError, never the default text.
void use_checked_repr(py::handle cls);

template <typename Extra>
Extra with_checked_allocation(const Extra& extra) {
  if constexpr (std::is_same_v<Extra, py::custom_type_setup>) {
    return py::custom_type_setup([setup = extra.value](PyHeapTypeObject* heap_type) {
      setup(heap_type);
      use_checked_allocation(heap_type);
    });
  } else {
    return extra;
  }
}

template <typename T, typename... Extra>
py::class_<T> make_class(py::handle scope, const char* name, const char* doc,
                         const Extra&... extra) {
  // pybind11 keeps one type set-up per class: a caller's one (gc_setup) is extended, never
  // replaced.
  py::class_<T> cls = [&] {
    if constexpr ((std::is_same_v<Extra, py::custom_type_setup> || ...))
      return py::class_<T>(scope, name, doc, with_checked_allocation(extra)...);
    else
      return py::class_<T>(scope, name, doc, extra...,
                           py::custom_type_setup(&use_checked_allocation));
  }();
  remove_conduit(cls);
  py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr) throw std::logic_error("class made without its type record");
  info->operator_new = &refuse_unconstructed_value<T>;
  refuse_pickling(cls);
  return cls;
}

// The C++ value of a pybind11 instance, or nullptr while it is not constructed yet.
template <typename T>
T* instance_value(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  auto v_h = inst->get_value_and_holder(nullptr, false);
  if (!v_h || !v_h.holder_constructed()) return nullptr;
  return v_h.template value_ptr<T>();
}

template <typename T>
py::custom_type_setup gc_setup() {
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      if (const T* v = instance_value<T>(self)) return v->traverse(visit, arg);
      return 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      if (T* v = instance_value<T>(self)) v->clear();
      return 0;
    };
  });
}

}  // namespace quarnel::python
