// Translation between library values and Python values; every binding file converts through
// these functions. All run with the interpreter lock held and report failures by throwing
// pybind11::error_already_set (or another pybind11 exception) with the Python error set.
//
// Library to Python:
// - `pdf_object_to_py_internal`: objects of a document. Names become `str`, or with
//   `name_as_psliteral` a new vexolith.psparser.PSLiteral each; references become
//   vexolith.pdftypes.PDFObjRef(py_doc, objid), or with `resolve_refs` the converted object they
//   point to (`None` when it cannot be fetched); a reference met before in the same top-level
//   conversion (`visited`: a shared object, or one that closes a cycle) stays a PDFObjRef, so
//   values stay trees and nothing the file holds reads as None. Streams become PDFStream
//   objects. A chain of references is followed to its end whatever its length (no native
//   recursion per link); the nesting limit counts only nesting inside one object, past which a
//   value converts to None. Where a chain was followed before (by this document's resolver),
//   its links are passed over: the conversion goes from the reference as written to the
//   chain's end, and counts the links as met. A `ValueBudget` shared by the conversions of one
//   call bounds the values they make: once it is spent, every further reference stays a
//   PDFObjRef. A reference expanded in place is expanded under a bound of its own, so that what
//   it expands to depends on that object alone, and then counts in full against the budget
//   around it.
// - `pdf_object_to_py_simple`: objects of the Python PDFParser: interned PSLiteral names and
//   dictionary keys, PDFObjRef(None, objid, genno), streams as `None`.
// - `pstoken_to_py`: lexer and stack-parser tokens: interned PSLiteral and PSKeyword objects.
// Python to library:
// - `py_to_pdf_object`: None, PDFStream, bool, int, float, bytes, named objects (PSLiteral,
//   PSKeyword, anything with a `name`), str (a name, never a string), dict, sequence.
// - `py_to_pdf_object_resolving_refs`: the same after calling the object's own `resolve()`.
// - `py_to_pdf_object_following_refs`: the same, resolving every reference inside.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/pdf_document.hpp"
#include "limits.hpp"
#include "model/object.hpp"
#include "parser/ps_token.hpp"
#include "shared_values.hpp"

namespace quarnel::python {

namespace py = pybind11;

// References met during one top-level conversion: (objid << 32) | genno, each with the order it
// was met in (0 for the first), so that a conversion can tell what it met before a point.
using VisitedSet = std::unordered_map<std::uint64_t, std::uint32_t>;

struct ConvertOptions {
  bool name_as_psliteral = false;
  bool resolve_refs = false;
  // While resolving, a reference to a page-tree node (a dictionary whose Type is /Page or
  // /Pages) and every reference held in a "Kids" array stay PDFObjRefs: a page's values then
  // hold the page tree's links, not a copy of the whole document.
  bool keep_page_tree_refs = false;
  // The whole value is shared by the caller under a key of its own (an annotation): only the
  // references inside it are looked for among the shared values and kept there.
  bool whole_shared_apart = false;
};

// The values one call (a page's `attrs` or `annots`, a document's `info`) may make while it
// resolves references. A document's objects can be shared any number of times, and each
// top-level value expands what it reaches afresh, so without a bound a small file (one field
// with thousands of widgets on one page) would ask for gigabytes.
struct ValueBudget {
  std::size_t left = limits::kMaxConvertedValuesPerCall;
  // The values made under it, counted in full (`left` stops at 0).
  std::size_t used = 0;
  // Counts `n` values made elsewhere (a shared value) as made under it.
  void charge(std::size_t n) {
    used += n;
    left -= std::min(left, n);
  }
};

// Values converted once for the objects that references name, shared by every conversion that
// meets such a reference (the pages of one document). A conversion takes a shared value only
// where it would have expanded the reference itself and the value expands no reference the
// conversion met already; it then counts the references the value expanded as met, so that
// what it makes equals what expanding the reference in place makes, and a reference met again
// still stays a PDFObjRef. Where no value is held, the conversion expands the reference in place
// and hands what it made over to be kept when that expanded no reference met before it: then it
// is what the reference converts to on its own, and converting it apart as well would only make
// it twice.
class SharedRefValues {
 public:
  struct Value {
    py::object value;
    // Every reference its conversion expanded, the one it was made for first.
    ExpandedRefs expanded;
    std::size_t counted = 0;  // the values its conversion made
  };
  // The value held for `ref` (`held` true), or none; `held` is also true where the reference's
  // key holds a value of another kind, which no conversion replaces.
  virtual std::optional<Value> find(const PDFObjRef& ref, bool& held) = 0;
  // Keeps `made`, what `ref` converts to on its own, made by a conversion in place.
  virtual void keep(const PDFObjRef& ref, Value made) = 0;

 protected:
  ~SharedRefValues() = default;
};

// `doc` is read only to fetch references when resolving (may be null otherwise; references
// then become None). `py_doc` may be an empty handle (no Python document). `budget` may be null
// (no bound: conversions that never resolve references are bounded by the file).
// `shared` (may be null) hands out the values of the references it shares.
py::object pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument* doc,
                                     VisitedSet& visited, ConvertOptions options,
                                     py::handle py_doc, ValueBudget* budget = nullptr,
                                     SharedRefValues* shared = nullptr);
// A dictionary as a Python dict with `str` keys, each value converted as a top-level value
// with its own fresh visited set. With `keep_page_tree_refs` the dictionary is taken as a
// page's: a reference in its "Parent" entry stays a reference.
py::dict pdf_dict_to_py_toplevel(const PDFDict& dict, const PDFDocument* doc,
                                 ConvertOptions options, py::handle py_doc,
                                 ValueBudget* budget = nullptr);
// One entry of such a dictionary, converted as pdf_dict_to_py_toplevel converts it.
py::object pdf_entry_to_py_toplevel(std::string_view key, const PDFObject& value,
                                    const PDFDocument* doc, ConvertOptions options,
                                    py::handle py_doc, ValueBudget* budget = nullptr,
                                    SharedRefValues* shared = nullptr);
// A dictionary key or name as `str` (invalid UTF-8 replaced with U+FFFD).
py::str pdf_key_to_py(std::string_view key);
// A dictionary converted as one value (one visited set for all entries).
py::dict pdf_dict_to_py_internal(const PDFDict& dict, const PDFDocument* doc, VisitedSet& visited,
                                 ConvertOptions options, py::handle py_doc);

py::object pdf_object_to_py_simple(const PDFObject& obj);
py::object pstoken_to_py(const PSToken& token);

PDFObject py_to_pdf_object(py::handle obj);
PDFObject py_to_pdf_object_resolving_refs(py::handle obj);
// The same with every vexolith PDFObjRef inside replaced by what it resolves to through its own
// document (a reference met again in the same conversion, or one that does not resolve, is null;
// past the nesting limit, content reached through a reference is null).
PDFObject py_to_pdf_object_following_refs(py::handle obj);

// The name of a module PSLiteral or PSKeyword, or of any object's `name` attribute (bytes
// decoded as UTF-8 with U+FFFD, or a str); nothing otherwise.
std::optional<std::string> psliteral_name(py::handle obj);
// A new vexolith.psparser.PSLiteral(name as UTF-8 bytes).
py::object name_to_psliteral(std::string_view name);
// A dict of str to str; the binding layer's TypeError otherwise.
std::map<std::string, std::string> py_any_to_string_map(py::handle obj);

// vexolith.psexceptions.<class_name>(msg), or ValueError(msg) when that cannot be made.
py::object ps_exception(const char* class_name, const std::string& msg);
[[noreturn]] void raise_ps_exception(const char* class_name, const std::string& msg);
// Raises an exception object already made (nothing left to allocate that could fail in its
// place).
[[noreturn]] void raise_exception_object(const py::object& exc);
// The same exception ready to be thrown: made pending and fetched into the carrier that takes
// it out of the call, so that a caller can keep what the exception stands for until nothing
// that can fail is left (std::bad_alloc when the carrier cannot be made).
py::error_already_set exception_to_raise(const py::object& exc);

}  // namespace quarnel::python
