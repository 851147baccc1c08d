// The document module of the Python layer: registration of its classes, functions and
// constants, and the NumberTree and PDFResourceManager classes and the decode_text and isnumber
// functions.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "input.hpp"
#include "interruptible.hpp"
#include "interp/resource_manager.hpp"
#include "limits.hpp"
#include "ps_names.hpp"
#include "py_document.hpp"
#include "py_page.hpp"
#include "py_parsers.hpp"
#include "py_stream.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "utils/text.hpp"

namespace quarnel::python {

namespace {

// Flattens number trees kept as Python objects, finds the object number a font is requested under,
// decodes text, tests for numbers, and fills the module with its classes and constants. A number
// tree stores nothing but the caller's root object: values, iteration and lookup each walk it
// again through parse_number_tree, so a later call sees changes made to the dictionaries in
// between. The walk resolves references as it meets them and collects key and value pairs in tree
// order. Much of the malformed input met on the way is skipped instead of raised, while errors
// from reading sequence items reach the caller.
struct PyNumberTree {
  py::object obj;
  // Py_VISIT uses the parameter names visit and arg and returns early on a nonzero result, so both
  // names must stay.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(obj.ptr());
    return 0;
  }
  // None instead of a null object: a walk after clearing then meets something that is no
  // dictionary and yields no pairs, where a null pointer would crash the attribute lookup.
  void clear() { obj = py::none(); }
};

struct PyPDFResourceManager {
  explicit PyPDFResourceManager(bool caching) : inner(PDFResourceManager::with_caching(caching)) {}
  PDFResourceManager inner;
  BorrowFlag borrow;
};

// The attribute `name` of `obj`, or nothing when it has none; other lookup errors propagate.
std::optional<py::object> attribute(py::handle obj, const char* name) {
  PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
  if (v != nullptr) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return std::nullopt;
}

// Goes by attributes, not by type: an object with objid but no resolve counts as a plain value.
bool is_reference(py::handle obj) {
  return attribute(obj, "objid").has_value() && attribute(obj, "resolve").has_value();
}

// Takes ints and whatever offers __index__; floats and strings give nothing. The range is that of
// a signed 64-bit integer: 2**63 - 1 is returned, 2**63 sets overflow and gives nothing.
std::optional<std::int64_t> as_i64(py::handle obj) {
  PyObject* index = PyNumber_Index(obj.ptr());
  if (index == nullptr) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // -1 is also a valid value, so it means failure only together with a pending error.
  if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
    clear_error_unless_out_of_memory();
    return std::nullopt;
  }
  return v;
}

// Follows resolve() while the value looks like a reference. Two references that resolve to
// each other would be followed forever: the chain ends at the resolve depth limit with None.
py::object resolve_pdf_obj(py::object value) {
  for (std::size_t steps = 0; is_reference(value); ++steps) {
    // With a limit of N, a chain of N references still resolves; if the value is a reference after
    // N calls, the result is None.
    if (steps >= limits::kMaxResolveDepth) return py::none();
    PyObject* r = PyObject_CallMethod(value.ptr(), "resolve", nullptr);
    // A reference that fails to resolve reads as None, so callers treat it like any value of the
    // wrong type: a node or key is skipped.
    if (r == nullptr) {
      clear_error_unless_out_of_memory();
      return py::none();
    }
    value = py::reinterpret_steal<py::object>(r);
  }
  return value;
}

using Pairs = std::vector<std::pair<std::int64_t, py::object>>;

// The nodes met in one walk: references by object number, and every node dictionary by
// identity (held, so that an identity is never reused during the walk). A node met again is
// not walked again, so dictionaries shared between kids cost their size once, not once per path.
struct TreeVisited {
  std::unordered_set<std::int64_t> objids;
  std::unordered_set<PyObject*> nodes;
  std::vector<py::object> held;
};

void parse_number_tree(py::handle node_in, TreeVisited& visited, Pairs& out, std::size_t depth) {
  // Cycles and shared kids are cut by `visited`; a chain of distinct direct kids by the
  // tree-depth limit.
  if (depth > limits::kMaxTreeDepth) return;
  if (is_reference(node_in)) {
    if (auto id = as_i64(*attribute(node_in, "objid"))) {
      // Checked before resolving, so a repeated reference costs no resolve call. A number that
      // as_i64 refuses is not recorded, and the identity check below still catches the repeat.
      if (!visited.objids.insert(*id).second) return;
    }
  }
  py::object node = resolve_pdf_obj(py::reinterpret_borrow<py::object>(node_in));
  if (!PyDict_Check(node.ptr())) return;
  if (!visited.nodes.insert(node.ptr()).second) return;
  visited.held.push_back(node);
  py::dict d = py::reinterpret_borrow<py::dict>(node);
  // A node's own pairs go out before those of its kids, and kids follow in list order. The early
  // stop in lookup depends on this order.
  if (d.contains("Nums")) {
    py::object nums = resolve_pdf_obj(d["Nums"]);
    if (PySequence_Check(nums.ptr()) && !PyUnicode_Check(nums.ptr())) {
      Py_ssize_t n = PySequence_Size(nums.ptr());
      // n is -1 here, so the loop below does not run and the walk goes on to Kids.
      if (n < 0) clear_error_unless_out_of_memory();
      // A trailing key without a value is ignored: with five items the pairs (0, 1) and (2, 3) are
      // read and item 4 is not.
      for (Py_ssize_t i = 0; i + 1 < n; i += 2) {
        park_if_exiting();
        PyObject* k = PySequence_GetItem(nums.ptr(), i);
        if (k == nullptr) throw py::error_already_set();
        py::object key = resolve_pdf_obj(py::reinterpret_steal<py::object>(k));
        PyObject* v = PySequence_GetItem(nums.ptr(), i + 1);
        if (v == nullptr) throw py::error_already_set();
        py::object value = py::reinterpret_steal<py::object>(v);
        // Only the key was resolved; a value that is a reference is handed out as that reference.
        // A pair whose key is no 64-bit integer is dropped, and duplicate keys are all kept.
        if (auto kv = as_i64(key)) out.emplace_back(*kv, std::move(value));
      }
    }
  }
  if (d.contains("Kids")) {
    py::object kids = resolve_pdf_obj(d["Kids"]);
    if (PySequence_Check(kids.ptr()) && !PyUnicode_Check(kids.ptr())) {
      Py_ssize_t n = PySequence_Size(kids.ptr());
      if (n < 0) throw py::error_already_set();
      for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* k = PySequence_GetItem(kids.ptr(), i);
        // The length was read once, and resolving a kid can run Python code; if the list shrinks
        // meanwhile, the item lookup fails here and its error propagates.
        if (k == nullptr) throw py::error_already_set();
        parse_number_tree(py::reinterpret_steal<py::object>(k), visited, out, depth + 1);
      }
    }
  }
}

py::list tree_values(const PyNumberTree& tree) {
  TreeVisited visited;
  Pairs pairs;
  parse_number_tree(tree.obj, visited, pairs, 0);
  py::list out;
  for (auto& [k, v] : pairs) {
    park_if_exiting();
    out.append(py::make_tuple(k, v));
  }
  return out;
}

void register_number_tree(py::module_& m) {
  auto cls = make_class<PyNumberTree>(m, "NumberTree", "Number tree for PDF name/number trees.",
                                      gc_setup<PyNumberTree>());
  def_init<PyNumberTree>(cls, Signature("NumberTree", {"obj"}), [](const Args& a) {
    return std::make_unique<PyNumberTree>(PyNumberTree{py::reinterpret_borrow<py::object>(a[0])});
  });
  cls.def_property_readonly("values", [](const PyNumberTree& self) { return tree_values(self); });
  def_method<PyNumberTree>(cls, "lookup", Signature("NumberTree.lookup", {"key"}), "",
                           [](PyNumberTree& self, const Args& a) -> py::object {
                             const std::int64_t key = arg_i64(a[0], "key");
                             TreeVisited visited;
                             Pairs pairs;
                             // The whole tree is flattened before the search, so an error anywhere
                             // in it surfaces even when the key comes early.
                             parse_number_tree(self.obj, visited, pairs, 0);
                             for (auto& [k, v] : pairs) {
                               // The first of duplicate keys wins. Looking for 4 among 1, 3, 5
                               // stops at 5 and returns None.
                               if (k == key) return v;
                               if (k > key) break;  // number trees list their keys in order
                             }
                             return py::none();
                           });
  // Iterates over a list built at this moment; changes to the tree during the loop are not seen.
  cls.def("__iter__", [](const PyNumberTree& self) { return py::iter(tree_values(self)); });
}

void register_resource_manager(py::module_& m) {
  auto cls = make_class<PyPDFResourceManager>(m, "PDFResourceManager", "");
  def_init<PyPDFResourceManager>(cls, Signature("PDFResourceManager", {{"caching", py::bool_(true)}}),
                                 [](const Args& a) {
                                   return std::make_unique<PyPDFResourceManager>(arg_bool(a[0], "caching"));
                                 });
  cls.def_property_readonly("caching", [](const PyPDFResourceManager& self) { return self.inner.caching; });
  def_method<PyPDFResourceManager>(
      cls, "get_font", Signature("PDFResourceManager.get_font", {"objid", "spec"}), "",
      [](PyPDFResourceManager& self, const Args& a) {
        std::optional<std::uint64_t> objid;
        if (!a[0].is_none()) objid = arg_u64(a[0], "objid");
        // Zero counts as no object number, like None, and the objid of spec is tried instead.
        if (!objid || *objid == 0) {
          objid.reset();
          PyObject* v = PyObject_GetAttrString(a[1].ptr(), "objid");
          if (v == nullptr) {
            clear_error_unless_out_of_memory();
          } else {
            // An objid that is no int becomes 0. A negative one, or one of 2**64 and more, sets an
            // error, which the check below turns into 0 as well.
            unsigned long long id = PyLong_Check(v) ? PyLong_AsUnsignedLongLong(v) : 0;
            if (PyErr_Occurred()) {
              clear_error_unless_out_of_memory();
              id = 0;
            }
            Py_DECREF(v);
            if (id != 0) objid = id;
          }
        }
        // Taken only after the attribute lookup, which can run Python code that calls this manager
        // again.
        BorrowFlag::Exclusive borrow(self.borrow);
        // The dictionary passed is empty: of spec, only its object number reaches the core.
        return py::int_(self.inner.get_font(objid, PDFDict()));
      });
}

py::str decode_text_py(py::handle data) {
  std::optional<std::vector<std::uint8_t>> bytes = one_byte_items(data);
  if (!bytes) raise_type_error("decode_text expects bytes-like object");
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The bytes sit in a vector owned by this call, so decoding touches no Python object while the
  // lock is released.
  std::string text = run_without_gil([&] { return decode_text(view); });
  return py::str(text);
}

// Tries a 64-bit integer first, then a float. 2**100 overflows the first and passes as a float;
// 10**400 fits neither and gives false, as does the string "12".
bool isnumber(py::handle obj) {
  PyObject* index = PyIndex_Check(obj.ptr()) ? PyNumber_Index(obj.ptr()) : nullptr;
  if (index != nullptr) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return true;
  }
  // Drops what a failed __index__ left pending, so that the check after PyFloat_AsDouble sees only
  // that call's error.
  clear_error_unless_out_of_memory();
  double d = PyFloat_AsDouble(obj.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    clear_error_unless_out_of_memory();
    return false;
  }
  return true;
}

}  // namespace

void register_document(py::module_& m) {
  register_resource_manager(m);
  register_ps_name_classes(m);
  register_parser_classes(m);
  register_pdf_document_class(m);
  register_pdf_stream_class(m);
  register_pdf_page_class(m);
  register_number_tree(m);
  register_ps_name_functions(m);
  def_function(m, "decode_text", Signature("decode_text", {"data"}), "Decode text using quarnel_core utilities.",
               [](const Args& a) { return decode_text_py(a[0]); });
  def_function(m, "isnumber", Signature("isnumber", {"obj"}), "Check if an object is a number.",
               [](const Args& a) { return py::bool_(isnumber(a[0])); });

  std::string all;
  // The counter is an int because an 8-bit one could never reach 256. The zero byte at the front
  // is kept, since the view takes its length from the string.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  m.attr("PDFDocEncoding") = py::str(decode_text(std::string_view(all)));
  // An ordinary int, not a float infinity: larger Python ints compare greater than it.
  m.attr("INF") = py::int_(2147483647);
  m.attr("MATRIX_IDENTITY") = py::make_tuple(1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
  m.attr("KEYWORD_PROC_BEGIN") = intern_pskeyword("{");
  m.attr("KEYWORD_PROC_END") = intern_pskeyword("}");
  m.attr("KEYWORD_ARRAY_BEGIN") = intern_pskeyword("[");
  m.attr("KEYWORD_ARRAY_END") = intern_pskeyword("]");
  m.attr("KEYWORD_DICT_BEGIN") = intern_pskeyword("<<");
  m.attr("KEYWORD_DICT_END") = intern_pskeyword(">>");
}

}  // namespace quarnel::python
