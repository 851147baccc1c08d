// LTPage, the container classes (LTFigure, text lines and boxes), LTImage and the iterator that
// turns child values into Python objects, writing each kind's plain attributes into the new
// object's instance dictionary.
#include <memory>
#include <new>
#include <vector>

#include "fast_instance.hpp"
#include "interruptible.hpp"
#include "layout/bidi.hpp"
#include "registry.hpp"
#include "layout_types.hpp"
#include "owned_instance.hpp"
#include "signature.hpp"
#include "utils/number_format.hpp"

namespace quarnel::python {

namespace {

// ---- instance-dictionary keys, interned once ----

enum Key {
  kX0, kY0, kX1, kY1, kWidth, kHeight, kBbox, kAdv, kSize, kFontname, kMatrix, kUpright, kMcid,
  kTag, kText, kNonStroking, kStroking, kPts, kLinewidth, kStroke, kFill, kEvenodd, kName,
  kSrcsize, kImagemask, kBits, kColorspace, kKeyCount
};
constexpr const char* kKeyNames[kKeyCount] = {
    "x0", "y0", "x1", "y1", "width", "height", "bbox", "adv", "size", "fontname", "matrix",
    "upright", "mcid", "tag", "text", "non_stroking_color", "stroking_color", "pts", "linewidth",
    "stroke", "fill", "evenodd", "name", "srcsize", "imagemask", "bits", "colorspace"};

// The interned key names, made at import (register_lt_page) and kept for the life of the
// process, like the type objects.
PyObject* g_keys[kKeyCount] = {};

void make_layout_keys() {
  for (int i = 0; i < kKeyCount; ++i) {
    if (g_keys[i] != nullptr) continue;
    g_keys[i] = PyUnicode_InternFromString(kKeyNames[i]);
    if (g_keys[i] == nullptr) throw py::error_already_set();
  }
}

PyObject* key(Key k) { return g_keys[k]; }

// Writes into an instance dictionary; takes ownership of `value`.
class DictWriter {
 public:
  explicit DictWriter(py::handle obj) {
    PyObject** slot = _PyObject_GetDictPtr(obj.ptr());
    if (slot == nullptr) raise_type_error("layout object has no instance dictionary");
    if (*slot == nullptr) {
      *slot = _PyDict_NewPresized(kKeyCount);
      if (*slot == nullptr) throw py::error_already_set();
    }
    if (!PyDict_Check(*slot)) raise_type_error("__dict__ must be a dict");
    dict_ = *slot;
  }
  void set(Key k, PyObject* value) {
    if (value == nullptr) throw py::error_already_set();
    const int rc = PyDict_SetItem(dict_, key(k), value);
    Py_DECREF(value);
    if (rc != 0) throw py::error_already_set();
  }
  void set(Key k, py::object value) { set(k, value.release().ptr()); }
  void set_float(Key k, double v) { set(k, PyFloat_FromDouble(v)); }
  void set_bool(Key k, bool v) { set(k, PyBool_FromLong(v ? 1 : 0)); }
  // The tuple under "bbox" holds the same (immutable) float objects as "x0".."y1".
  void set_box(const Box4& b) {
    py::tuple t = box_tuple(b);
    static constexpr Key kCorner[4] = {kX0, kY0, kX1, kY1};
    for (int i = 0; i < 4; ++i) set(kCorner[i], Py_NewRef(PyTuple_GET_ITEM(t.ptr(), i)));
    set_float(kWidth, b[2] - b[0]);
    set_float(kHeight, b[3] - b[1]);
    set(kBbox, std::move(t));
  }
  void set_painted(const PyPainted& p) {
    set_float(kLinewidth, p.linewidth);
    set_bool(kStroke, p.stroke);
    set_bool(kFill, p.fill);
  }
  void set_colours(const PyPainted& p) {
    set(kNonStroking, colour_to_py(p.non_stroking_color));
    set(kStroking, colour_to_py(p.stroking_color));
  }

 private:
  PyObject* dict_;
};

// Consecutive characters nearly always share their font: the last name's str is reused (str
// objects are immutable, so sharing one is not observable as a shared value).
py::object fontname_py(const std::string& name) {
  static std::string* last = new std::string();
  static PyObject* last_obj = nullptr;  // owned; guarded by the interpreter lock
  if (last_obj == nullptr || *last != name) {
    py::str made = utf8_to_py(name);
    Py_XDECREF(last_obj);
    last_obj = made.release().ptr();
    *last = name;
  }
  return py::reinterpret_borrow<py::object>(last_obj);
}

py::tuple matrix_tuple(const std::array<double, 6>& m) { return float_tuple(m.data(), m.size()); }

py::list points_py(const std::vector<Point2>& pts) {
  py::list out(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) {
    park_if_exiting();
    out[i] = py::make_tuple(pts[i][0], pts[i][1]);
  }
  return out;
}

py::object srcsize_py(const std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>& s) {
  return py::make_tuple(opt_int_to_py(s.first), opt_int_to_py(s.second));
}

py::list str_list(const std::vector<std::string>& v) {
  py::list out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    park_if_exiting();
    out[i] = utf8_to_py(v[i]);
  }
  return out;
}

// The value inside a pybind11 instance of T (these classes have no base and no subclass).
template <typename T>
T* value_of(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (inst->simple_layout) return static_cast<T*>(inst->simple_value_holder[0]);
  return static_cast<T*>(py::detail::values_and_holders(inst).begin()->value_ptr());
}

// ---- the iterator (not a module attribute: its type is made on first use) ----

struct PyLTPageIter {
  PyLTChildren items;
  std::size_t index = 0;
  BorrowFlag borrow;
};

// Claims the next position, or returns false at the end. The item's value and its Python object
// are made after the claim, outside the borrow, so a call re-entered while they are made (a
// finaliser run by the collector) moves on instead of failing with the borrow error.
bool claim_next(PyLTPageIter& it, std::size_t size, std::size_t& taken) {
  BorrowFlag::Exclusive hold(it.borrow);
  if (it.index >= size) return false;
  taken = it.index++;
  return true;
}

// An item whose value or Python object could not be made (memory ran out) is handed out by the
// next call instead, unless the iterator moved on meanwhile.
void give_back(PyLTPageIter& it, std::size_t taken) noexcept {
  // No holder of the flag lets go of the interpreter lock, so this cannot fail; were it to, the
  // item is skipped rather than the error that ended the call replaced.
  try {
    BorrowFlag::Exclusive hold(it.borrow);
    if (it.index == taken + 1) it.index = taken;
  } catch (...) {
    PyErr_Clear();
  }
}

py::object make_next_item(PyLTPageIter& it) {
  std::size_t taken = 0;
  if (!claim_next(it, it.items.size(), taken)) return py::object();
  try {
    // The child's value is made here, not under the claim: making it allocates too.
    return make_py_item(it.items.at(taken));
  } catch (...) {
    give_back(it, taken);
    throw;
  }
}

// The children of a text line, the bulk of every page, made without the general item value.
py::object next_element(PyLTPageIter& it, const std::vector<TextLineElement>& elements) {
  std::size_t taken = 0;
  if (!claim_next(it, elements.size(), taken)) return py::object();
  try {
    const TextLineElement& e = elements[taken];
    if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) {
      PyLTChar value = char_value(it.items.owner(), **ch);
      value.dict_pending = true;
      return FastInstance<PyLTChar>::make(std::move(value));
    }
    return FastInstance<PyLTAnno>::make(PyLTAnno{std::get<LTAnno>(e).text, true});
  } catch (...) {
    give_back(it, taken);
    throw;
  }
}

// The C-level slots below make Python objects from C++ frames that hold others: each is a
// call into the library, like the functions dispatched by pybind11 (entry_guard.hpp).
PyObject* iter_next(PyObject* self) {
  LibraryCall call;
  try {
    PyLTPageIter* it = value_of<PyLTPageIter>(self);
    if (it == nullptr) raise_type_error("uninitialised iterator");
    if (const auto* elements = it->items.elements())
      return next_element(*it, *elements).release().ptr();
    return make_next_item(*it).release().ptr();  // null when exhausted, without an exception
  } catch (...) {
    set_error_from_current_exception();
  }
  return nullptr;
}

// Made at import, by register_lt_page, never on first use (process_objects.hpp says why).
void make_iter_type() {
  if (py::detail::get_type_info(typeid(PyLTPageIter)) != nullptr) return;  // a retried import
  // A scope of its own, so that the class is reachable only through its instances; kept, like
  // every type object, for the life of the process.
  PyObject* scope = PyModule_New("_quarnel");
  if (scope == nullptr) throw py::error_already_set();
  auto cls = make_class<PyLTPageIter>(py::handle(scope), "PyLTPageIter", nullptr, py::is_final(),
                                      plain_metaclass());
  cls.def("__iter__", [](py::object self) { return self; });
  cls.def("__next__", [](PyLTPageIter& it) -> py::object {
    if (const auto* elements = it.items.elements()) {
      py::object made = next_element(it, *elements);
      if (!made) throw py::stop_iteration();
      return made;
    }
    py::object made = make_next_item(it);
    if (!made) throw py::stop_iteration();
    return made;
  });
  // `for` loops go through the slot directly: no argument dispatch, and the end of the items
  // is signalled without raising (a C++ exception per exhausted text line is costly).
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_iter = PyObject_SelfIter;
  type->tp_iternext = iter_next;
  PyType_Modified(type);
  FastInstance<PyLTPageIter>::install(cls);
}

// Text of a line's items in display order.
std::string line_text(const PyLTChildren& items) {
  std::string raw;
  if (const auto* elements = items.elements()) {
    for (const TextLineElement& e : *elements) {
      if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) {
        raw += (*ch)->get_text();
      } else {
        raw += std::get<LTAnno>(e).get_text();
      }
    }
  }
  return reorder_text_for_output(raw);
}

std::string box_text(const PyLTChildren& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const PyLTItem item = items.at(i);
    if (const auto* h = std::get_if<PyLTTextLineHorizontal>(&item.value)) {
      out += line_text(h->items);
    } else if (const auto* v = std::get_if<PyLTTextLineVertical>(&item.value)) {
      out += line_text(v->items);
    }
  }
  return out;
}

template <typename T>
void add_children(py::class_<T>& cls) {
  cls.def("__len__", [](const T& s) { return s.items.size(); });
  cls.def("__iter__", [](const T& s) { return make_page_iter(s.items); });
}

// ---- instance-dictionary entries of each kind ----

void fill_dict(py::handle obj, const PyLTChar& c) {
  const LTChar& v = c.value();
  DictWriter d(obj);
  d.set_box(c.bbox);
  d.set_float(kAdv, v.adv);
  d.set_float(kSize, v.size);
  d.set(kFontname, fontname_py(v.fontname()));
  d.set(kMatrix, matrix_tuple({v.matrix.a, v.matrix.b, v.matrix.c, v.matrix.d, v.matrix.e,
                               v.matrix.f}));
  d.set_bool(kUpright, v.upright);
  d.set(kMcid, opt_int_to_py(v.mcid));
  d.set(kTag, opt_str_to_py(v.tag()));
  d.set(kText, utf8_to_py(v.text));
  d.set(kNonStroking, colour_to_py(v.non_stroking_color()));
  d.set(kStroking, colour_to_py(v.stroking_color()));
}
void fill_dict(py::handle obj, const PyLTAnno& a) {
  DictWriter d(obj);
  d.set(kText, utf8_to_py(a.text));
}
void fill_dict(py::handle obj, const PyLTTextContainer& t) {
  DictWriter d(obj);
  d.set_box(t.bbox);
}
void fill_dict(py::handle obj, const PyLTLine& v) {
  DictWriter d(obj);
  d.set_box(v.bbox);
  d.set(kPts, points_py({v.p0, v.p1}));
  d.set_painted(v);
  d.set_colours(v);
}
void fill_dict(py::handle obj, const PyLTRect& v) {
  DictWriter d(obj);
  d.set_box(v.bbox);
  d.set_painted(v);
  d.set_colours(v);
}
void fill_dict(py::handle obj, const PyLTCurve& v) {
  DictWriter d(obj);
  d.set_box(v.bbox);
  d.set(kPts, points_py(v.pts));
  d.set_painted(v);
  d.set_bool(kEvenodd, v.evenodd);
  d.set_colours(v);
}
void fill_dict(py::handle obj, const PyLTImage& v) {
  DictWriter d(obj);
  d.set_box(v.bbox);
  d.set(kName, utf8_to_py(v.name));
  d.set(kSrcsize, srcsize_py(v.srcsize));
  d.set_bool(kImagemask, v.imagemask);
  d.set(kBits, PyLong_FromLong(v.bits));
  d.set(kColorspace, str_list(v.colorspace));
}
void fill_dict(py::handle obj, const PyLTFigure& v) {
  DictWriter d(obj);
  d.set_box(v.bbox);
  d.set(kName, utf8_to_py(v.name));
  d.set(kMatrix, matrix_tuple(v.matrix));
}

// ---- instance dictionaries written on first demand ----
//
// Characters, annotations, text lines and boxes are made by the hundred thousand and their
// dictionaries are rarely looked at, so a yielded object starts with `dict_pending` set and no
// dictionary. Whatever could see the dictionary writes it first: the `__dict__` attribute and
// setting or deleting any attribute. Every entry is also a data descriptor of the class, which
// wins over the dictionary anyway, so reading attributes never needs the dictionary and stays
// on the interpreter's generic (and fastest) path. The entries are those creation would have
// written: the values never change, as these classes have no setters.

template <typename T>
int write_pending_dict(PyObject* self) {
  T* v = value_of<T>(self);
  if (v == nullptr || !v->dict_pending) return 0;
  PyObject** slot = _PyObject_GetDictPtr(self);
  const bool had_dict = slot != nullptr && *slot != nullptr;
  v->dict_pending = false;
  LibraryCall call;
  try {
    fill_dict(py::handle(self), *v);
    return 0;
  } catch (...) {
    set_error_from_current_exception();
  }
  // A dictionary left half-written (memory ran out) is not kept: the next ask writes it again,
  // in full.
  v->dict_pending = true;
  if (!had_dict && slot != nullptr) Py_CLEAR(*slot);
  return -1;
}

template <typename T>
int lazy_setattro(PyObject* self, PyObject* name, PyObject* value) {
  if (write_pending_dict<T>(self) != 0) return -1;
  return PyObject_GenericSetAttr(self, name, value);
}

template <typename T>
PyObject* lazy_get_dict(PyObject* self, void* closure) {
  if (write_pending_dict<T>(self) != 0) return nullptr;
  return PyObject_GenericGetDict(self, closure);
}

template <typename T>
int lazy_set_dict(PyObject* self, PyObject* value, void* closure) {
  if (write_pending_dict<T>(self) != 0) return -1;
  return PyObject_GenericSetDict(self, value, closure);
}

template <typename T>
void install_lazy_dict(py::class_<T>& cls, std::initializer_list<Key> entries) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (Key k : entries) {
    PyObject* descr = _PyType_Lookup(type, key(k));
    if (descr == nullptr || Py_TYPE(descr)->tp_descr_set == nullptr)
      raise_internal_error(std::string("layout class entry without a member: ") + kKeyNames[k]);
  }
  static PyGetSetDef dict_getset[] = {
      {"__dict__", lazy_get_dict<T>, lazy_set_dict<T>, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr}};
  py::object descr =
      py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &dict_getset[0]));
  if (!descr || PyDict_SetItemString(type->tp_dict, "__dict__", descr.ptr()) != 0)
    throw py::error_already_set();
  type->tp_setattro = lazy_setattro<T>;
  PyType_Modified(type);
}

constexpr std::initializer_list<Key> kBoxKeys = {kX0, kY0, kX1, kY1, kWidth, kHeight, kBbox};

// Makes the Python object of a value: the lazy kinds with their dictionary pending, the others
// with it written.
struct ItemMaker {
  template <typename T>
    requires(std::is_same_v<T, PyLTChar> || std::is_same_v<T, PyLTAnno> ||
             std::is_base_of_v<PyLTTextContainer, T>)
  py::object operator()(T& v) const {
    v.dict_pending = true;
    return FastInstance<T>::make(std::move(v));
  }
  template <typename T>
    requires(std::is_same_v<T, PyLTLine> || std::is_same_v<T, PyLTRect> ||
             std::is_same_v<T, PyLTCurve> || std::is_same_v<T, PyLTImage> ||
             std::is_same_v<T, PyLTFigure>)
  py::object operator()(T& v) const {
    auto value = std::make_unique<T>(std::move(v));
    const T& made = *value;
    py::object obj = FastInstance<T>::make(std::move(value));
    fill_dict(obj, made);
    return obj;
  }
  py::object operator()(std::unique_ptr<PyLTPage>& p) const { return owned_instance(std::move(p)); }
};

template <typename T>
void register_text_class(py::module_& m, const char* name, const char* doc, bool is_line) {
  auto cls = make_class<T>(m, name, doc, py::dynamic_attr(), py::is_final(), plain_metaclass());
  add_box_members(cls);
  add_children(cls);
  if (is_line) {
    cls.def("get_text", [](const T& s) { return utf8_to_py(line_text(s.items)); });
  } else {
    cls.def("get_text", [](const T& s) { return utf8_to_py(box_text(s.items)); });
  }
  install_lazy_dict<T>(cls, kBoxKeys);
  FastInstance<T>::install(cls);
}

}  // namespace

namespace {

// ---- the members every walk over a page reads, without the generic call machinery ----
//
// A page walk reads the box and the text of hundreds of thousands of characters; these
// getters go straight to the value. The docstrings are those the class was given.

const PyLTChar* char_of(PyObject* self) {
  const PyLTChar* c = value_of<PyLTChar>(self);
  if (c == nullptr || !c->core) PyErr_SetString(PyExc_TypeError, "LTChar object is not initialised");
  return c != nullptr && c->core ? c : nullptr;
}

template <int I>
PyObject* char_corner(PyObject* self, void*) {
  const PyLTChar* c = char_of(self);
  return c == nullptr ? nullptr : PyFloat_FromDouble(c->bbox[I]);
}
template <int Hi, int Lo>
PyObject* char_extent(PyObject* self, void*) {
  const PyLTChar* c = char_of(self);
  return c == nullptr ? nullptr : PyFloat_FromDouble(c->bbox[Hi] - c->bbox[Lo]);
}
PyObject* char_bbox(PyObject* self, void*) {
  const PyLTChar* c = char_of(self);
  if (c == nullptr) return nullptr;
  PyObject* t = PyTuple_New(4);
  if (t == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) {
    PyObject* f = PyFloat_FromDouble(c->bbox[i]);
    if (f == nullptr) {
      Py_DECREF(t);
      return nullptr;
    }
    PyTuple_SET_ITEM(t, i, f);
  }
  return t;
}
PyObject* char_get_text(PyObject* self, PyObject*) {
  const PyLTChar* c = char_of(self);
  if (c == nullptr) return nullptr;
  const std::string& text = c->value().text;
  // The core's text is UTF-8; a stray byte must not make a read fail.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// A character's `text` reads as the instance-dictionary entry it is: the dictionary's value
// once the dictionary is written (missing once deleted), else the character's text without
// writing it. As a data descriptor of the class it spares every other attribute read the check
// for dictionary-only names, which also lets method calls skip making a bound method.
PyObject* char_text_get(PyObject* self, void*) {
  const PyLTChar* c = char_of(self);
  if (c == nullptr) return nullptr;
  if (c->dict_pending) return char_get_text(self, nullptr);
  PyObject** slot = _PyObject_GetDictPtr(self);
  PyObject* dict = slot != nullptr ? *slot : nullptr;
  if (dict != nullptr && PyDict_Check(dict)) {
    PyObject* value = PyDict_GetItemWithError(dict, key(kText));
    if (value != nullptr) return Py_NewRef(value);
    if (PyErr_Occurred()) return nullptr;
  }
  PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'text'",
               Py_TYPE(self)->tp_name);
  return nullptr;
}
// Setting goes through the class's setattr, which has written the dictionary already.
int char_text_set(PyObject* self, PyObject* value, void*) {
  if (write_pending_dict<PyLTChar>(self) != 0) return -1;
  PyObject* dict = PyObject_GenericGetDict(self, nullptr);
  if (dict == nullptr) return -1;
  int rc = value != nullptr ? PyDict_SetItem(dict, key(kText), value)
                            : PyDict_DelItem(dict, key(kText));
  Py_DECREF(dict);
  if (rc != 0 && value == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'text'",
                 Py_TYPE(self)->tp_name);
  }
  return rc;
}

// The docstring of the member `name` as the class has it now (kept for the process's life).
const char* doc_of(PyTypeObject* type, const char* name) {
  PyObject* descr = _PyType_Lookup(type, py::str(name).ptr());
  if (descr == nullptr) return nullptr;
  py::object doc = py::reinterpret_borrow<py::object>(descr).attr("__doc__");
  if (!PyUnicode_Check(doc.ptr())) return nullptr;
  return (new std::string(doc.cast<std::string>()))->c_str();
}

void install_fast_char_members(py::class_<PyLTChar>& cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  static PyGetSetDef getters[] = {
      {"x0", char_corner<0>, nullptr, nullptr, nullptr},
      {"y0", char_corner<1>, nullptr, nullptr, nullptr},
      {"x1", char_corner<2>, nullptr, nullptr, nullptr},
      {"y1", char_corner<3>, nullptr, nullptr, nullptr},
      {"width", char_extent<2, 0>, nullptr, nullptr, nullptr},
      {"height", char_extent<3, 1>, nullptr, nullptr, nullptr},
      {"bbox", char_bbox, nullptr, nullptr, nullptr},
      {"text", char_text_get, char_text_set, nullptr, nullptr},
  };
  static PyMethodDef get_text = {"get_text", char_get_text, METH_NOARGS, nullptr};
  for (PyGetSetDef& def : getters) {
    def.doc = doc_of(type, def.name);
    py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &def));
    if (!descr || PyDict_SetItemString(type->tp_dict, def.name, descr.ptr()) != 0)
      throw py::error_already_set();
  }
  get_text.ml_doc = doc_of(type, "get_text");
  py::object method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &get_text));
  if (!method || PyDict_SetItemString(type->tp_dict, "get_text", method.ptr()) != 0)
    throw py::error_already_set();
  PyType_Modified(type);
}

}  // namespace

void install_lazy_dict_char(py::class_<PyLTChar>& cls) {
  install_fast_char_members(cls);
  install_lazy_dict<PyLTChar>(
      cls, {kX0, kY0, kX1, kY1, kWidth, kHeight, kBbox, kAdv, kSize, kFontname, kMatrix, kUpright,
            kMcid, kTag, kText, kNonStroking, kStroking});
}

void install_lazy_dict_anno(py::class_<PyLTAnno>& cls) {
  install_lazy_dict<PyLTAnno>(cls, {kText});
  FastInstance<PyLTAnno>::install(cls);
}

py::object make_page_iter(PyLTChildren items) {
  auto it = std::make_unique<PyLTPageIter>();
  it->items = std::move(items);
  return FastInstance<PyLTPageIter>::make(std::move(it));
}

py::object make_py_item(PyLTItem item) {
  return std::visit(ItemMaker{}, item.value);
}

py::object make_py_page(PyLTPage page) {
  return owned_instance(std::make_unique<PyLTPage>(std::move(page)));
}

namespace {

// Ctrl-C while the page list is being made: the pages, made into Python objects or not yet, go
// to the release thread, so that the exception does not wait for them to be freed. The Python
// pages made so far are held by `made` alone; each gives up its core page and is then freed at
// once with the list.
void let_go_of_pages(py::list& made, std::size_t count, std::vector<LTPage>& rest) {
  release_later(std::move(rest));
  std::vector<std::shared_ptr<const LTPage>> cores;
  try {
    cores.reserve(count);
  } catch (const std::bad_alloc&) {
    return;  // freed with the list, on this thread
  }
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GET_ITEM(made.ptr(), static_cast<Py_ssize_t>(i));
    if (item == nullptr || Py_REFCNT(item) != 1) continue;
    cores.push_back(std::move(py::handle(item).cast<PyLTPage&>().core));
  }
  release_later(std::move(cores));
}

}  // namespace

py::list make_py_page_list(std::vector<LTPage> pages) {
  py::list out(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    park_if_exiting();
    if (PyErr_CheckSignals() != 0) {
      let_go_of_pages(out, i, pages);
      throw py::error_already_set();
    }
    out[i] = owned_instance(std::make_unique<PyLTPage>(ltpage_to_py(std::move(pages[i]))));
  }
  return out;
}

void register_lt_page(py::module_& m) {
  make_layout_keys();
  make_iter_type();
  auto cls = make_class<PyLTPage>(m, "LTPage", nullptr, py::dynamic_attr(), py::is_final(),
                                  plain_metaclass());
  add_box_members(cls);
  cls.def_property_readonly("pageid", [](const PyLTPage& p) { return p.pageid; },
                            "Page identifier (1-based page number)");
  cls.def_property_readonly("rotate", [](const PyLTPage& p) { return p.rotate; },
                            "Page rotation in degrees");
  cls.def("__len__", [](const PyLTPage& p) { return p.len(); });
  cls.def("__iter__", [](const PyLTPage& p) { return make_page_iter(p.children()); });
  cls.def("__repr__", [](const PyLTPage& p) {
    std::string out = "LTPage(pageid=" + std::to_string(p.pageid) + ", bbox=(";
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += ", ";
      append_float_tuple_form(out, p.bbox[i]);
    }
    return out + "))";
  });
}

void register_lt_text(py::module_& m) {
  register_text_class<PyLTTextLineHorizontal>(m, "LTTextLineHorizontal",
                                              "Layout text line - horizontal.", true);
  register_text_class<PyLTTextLineVertical>(m, "LTTextLineVertical",
                                            "Layout text line - vertical.", true);
  register_text_class<PyLTTextBoxHorizontal>(m, "LTTextBoxHorizontal",
                                             "Layout text box - horizontal.", false);
  register_text_class<PyLTTextBoxVertical>(m, "LTTextBoxVertical", "Layout text box - vertical.",
                                           false);
}

void register_lt_image(py::module_& m) {
  auto cls = make_class<PyLTImage>(m, "LTImage", "Layout image.", py::dynamic_attr(), py::is_final(),
                                   plain_metaclass());
  add_box_members(cls);
  cls.def_property_readonly("name", [](const PyLTImage& i) { return utf8_to_py(i.name); });
  cls.def_property_readonly("srcsize", [](const PyLTImage& i) { return srcsize_py(i.srcsize); });
  cls.def_property_readonly("imagemask", [](const PyLTImage& i) { return i.imagemask; });
  cls.def_property_readonly("bits", [](const PyLTImage& i) { return i.bits; });
  cls.def_property_readonly("colorspace", [](const PyLTImage& i) { return str_list(i.colorspace); });
  // Not kept in the instance dictionary, whose keys stay those of the other layout libraries.
  cls.def_property_readonly("file", [](const PyLTImage& i) -> py::object {
    if (!i.file) return py::none();
    return utf8_to_py(*i.file);
  });
  FastInstance<PyLTImage>::install(cls);
}

void register_lt_figure(py::module_& m) {
  auto cls = make_class<PyLTFigure>(m, "LTFigure", "Layout figure (Form XObject).", py::dynamic_attr(),
                                    py::is_final(), plain_metaclass());
  add_box_members(cls);
  cls.def_property_readonly("name", [](const PyLTFigure& f) { return utf8_to_py(f.name); });
  cls.def_property_readonly("matrix", [](const PyLTFigure& f) { return matrix_tuple(f.matrix); });
  add_children(cls);
  FastInstance<PyLTFigure>::install(cls);
}

}  // namespace quarnel::python
