#include "py_page.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "convert.hpp"
#include "limits.hpp"
#include "py_document.hpp"
#include "signature.hpp"
#include "utils/number_format.hpp"

namespace quarnel::python {

namespace {

py::object box_value(const std::optional<PageBox>& box) {
  if (!box) return py::none();
  return py::make_tuple((*box)[0], (*box)[1], (*box)[2], (*box)[3]);
}

std::string page_repr(const PyPDFPage& p) {
  std::string out = "PDFPage(pageid=" + std::to_string(p.pageid) + ", mediabox=";
  if (p.mediabox) {
    out += "Some((";
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) out += ", ";
      append_float_tuple_form(out, (*p.mediabox)[i]);
    }
    out += "))";
  } else {
    out += "None";
  }
  out += ", rotate=" + std::to_string(p.rotate) + ")";
  return out;
}

// The value built on first access, then kept. Malformed document values convert (to None, a
// PDFObjRef or U+FFFD) rather than fail, so an error here is Python's own (MemoryError,
// ImportError): it reaches the caller and nothing is stored, so that a later access tries
// again instead of reading as a page without values.
template <typename Build>
py::object cached(py::object& slot, Build build) {
  if (slot) return slot;
  py::object value = build();
  if (!slot) slot = std::move(value);  // the first store wins
  return slot;
}

// A page's own values resolve their references, but not into the page tree: a page's "Parent",
// an annotation's "P" or a link's destination page would otherwise bring every other page, its
// resources and its annotations into this page's values.
constexpr ConvertOptions kPageValues{false, true, true};

// The Python document that keeps values shared between its pages, when the page has one.
PyPDFDocument* sharing_document(const PyPDFPage& p) {
  if (!py::isinstance<PyPDFDocument>(p.py_doc)) return nullptr;
  PyPDFDocument& owner = p.py_doc.cast<PyPDFDocument&>();
  if (owner.inner != p.doc) return nullptr;
  owner.shared_values.set_owner(p.py_doc.ptr());
  return &owner;
}

// One unit of a page's values that other pages may reach too (an entry of `attrs`, an
// annotation of `annots`): converted once per document, as a call of its own under its own
// bound, and charged to the page's bound as the values it made, so that the page's other units
// convert as they would beside a copy. `convert(budget)` converts it under `budget`.
template <typename Convert>
py::object shared_unit(PyPDFPage& p, PyPDFDocument& owner, SharedKey key, ValueBudget& page_budget,
                       Convert convert) {
  // Past the page's bound the unit converts for this page alone, its references staying
  // references, whatever makes pages share it (a reference, a node's value, an item of a shared
  // array): a page of thousands of units that each reach a large object then costs no more
  // than one bound.
  if (page_budget.left == 0) return convert(&page_budget);
  const SharedValues::Entry* entry = owner.shared_values.find(key);
  if (entry == nullptr) {
    ValueBudget own;
    SharedValues::Entry made;
    made.value = convert(&own);
    made.counted = own.used;
    if (!SharedValues::keeps(made.value)) {
      page_budget.charge(made.counted);
      return std::move(made.value);
    }
    entry = &owner.shared_values.store(key, std::move(made));
  }
  page_budget.charge(entry->counted);
  py::object value = entry->value;
  p.shared_use.add(owner.shared_values, std::move(key));
  return value;
}

// The values of references met anywhere inside a page's values — an entry given by reference,
// or a reference inside an entry written in place, inside an array or a dictionary — kept once
// per document under the same key as an `attrs` entry given by that reference, and each one
// Python object for every live page that reaches it. A conversion that meets such a reference
// with no value kept expands it in place and hands it over here when it is what the reference
// makes on its own. The page keeps the keys it used.
class PageRefValues final : public SharedRefValues {
 public:
  PageRefValues(PyPDFPage& p, PyPDFDocument& owner) : page_(p), owner_(owner) {}

  std::optional<Value> find(const PDFObjRef& ref, bool& held) override {
    const SharedKey key{SharedKind::AttrsEntry, SharedBy::Reference, ref.objid, 0};
    const SharedValues::Entry* entry = owner_.shared_values.find(key);
    held = entry != nullptr;
    // Values stored under the key by other means (a shared annotation list) do not serve here.
    if (entry == nullptr || !entry->expanded) return std::nullopt;
    Value v{entry->value, entry->expanded, entry->counted};
    page_.shared_use.add(owner_.shared_values, key);
    return v;
  }

  void keep(const PDFObjRef& ref, Value made) override {
    const SharedKey key{SharedKind::AttrsEntry, SharedBy::Reference, ref.objid, 0};
    SharedValues::Entry entry;
    entry.value = std::move(made.value);
    entry.counted = made.counted;
    entry.expanded = std::move(made.expanded);
    // Another value stored meanwhile (converting runs Python code) stays the shared one.
    if (owner_.shared_values.store(key, std::move(entry)).expanded)
      page_.shared_use.add(owner_.shared_values, key);
  }

 private:
  PyPDFPage& page_;
  PyPDFDocument& owner_;
};

// What makes pages share a value: the reference that names it, or the page-tree node whose own
// value it is (`node`, null for the page's own values). `name` is the `attrs` entry's key.
std::optional<SharedKey> shared_key(SharedKind kind, const PDFObject& value,
                                    const InheritedNode* node, std::string_view name = {}) {
  SharedKey key;
  key.kind = kind;
  if (const PDFObjRef* ref = value.if_ref()) {
    key.by = SharedBy::Reference;
    key.objid = ref->objid;
    // The same conversion under every other key: only a page's own parent stays a reference.
    key.index = name == "Parent" ? 1 : 0;
    return key;
  }
  if (node == nullptr) return std::nullopt;
  key.by = node->objid ? SharedBy::Node : SharedBy::Catalog;
  key.objid = node->objid.value_or(0);
  for (std::size_t i = 0; i < kInheritedKeys.size(); ++i)
    if (kInheritedKeys[i].key == name) key.index = static_cast<std::uint32_t>(i);
  return key;
}

// Converts every item of the page's annotation array, once: `annots` lists those that are not
// None, and attrs["Annots"] holds all of them in place, so that each annotation is one object
// in both. Kept only where the page's /Annots resolves to an array.
void build_annots(PyPDFPage& p) {
  if (p.annots_list) return;
  py::list out;
  py::object all;
  ValueBudget budget{limits::kMaxConvertedValuesPerPage};
  SharedObject hold;
  const PDFObject* annots = p.core->annots();
  const PDFArray* items = nullptr;
  if (annots != nullptr) {
    auto resolved = p.doc->resolve_view(*annots, hold);
    if (resolved) items = (*resolved)->if_array();
  }
  if (items != nullptr) {
    PyPDFDocument* owner = sharing_document(p);
    // References met inside the annotations are shared as they are in `attrs`: annotations
    // naming one large object hold one value of it, not a copy each.
    std::optional<PageRefValues> refs;
    if (owner != nullptr) refs.emplace(p, *owner);
    SharedRefValues* shared = refs ? &*refs : nullptr;
    // The items of an array that pages name by reference are shared through it.
    const PDFObjRef* array_ref = annots->if_ref();
    py::tuple converted(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      const PDFObject& item = (*items)[i];
      auto convert = [&](ValueBudget* b) {
        VisitedSet visited;
        ConvertOptions options = kPageValues;
        options.whole_shared_apart = true;
        return pdf_object_to_py_internal(item, p.doc.get(), visited, options, p.py_doc, b, shared);
      };
      std::optional<SharedKey> key;
      if (owner != nullptr) {
        key = shared_key(SharedKind::Annotation, item, nullptr);
        if (!key && array_ref != nullptr && i <= UINT32_MAX) {
          key = SharedKey{SharedKind::Annotation, SharedBy::ArrayItem, array_ref->objid,
                          static_cast<std::uint32_t>(i)};
        }
      }
      py::object v = key ? shared_unit(p, *owner, std::move(*key), budget, convert) : convert(&budget);
      if (!v.is_none()) out.append(v);
      PyTuple_SET_ITEM(converted.ptr(), static_cast<Py_ssize_t>(i), v.release().ptr());
    }
    all = std::move(converted);
  }
  if (p.annots_list) return;  // another build, run meanwhile by Python code, came first
  p.annots_counted = budget.used;
  p.annots_items = std::move(all);
  p.annots_list = std::move(out);
}

// Whether `list` holds exactly `items`, object for object.
bool same_items(py::handle list, py::handle items) {
  if (!PyList_Check(list.ptr())) return false;
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  if (PyList_GET_SIZE(list.ptr()) != n) return false;
  for (Py_ssize_t i = 0; i < n; ++i)
    if (PyList_GET_ITEM(list.ptr(), i) != PyTuple_GET_ITEM(items.ptr(), i)) return false;
  return true;
}

// attrs["Annots"] where the page's /Annots is an array: the annotations `annots` gives, each
// in its place, charged to the bound of `attrs` as the values `annots` made for them. An
// array that pages name by reference is one list on the pages that got the same annotations
// from it.
py::object annots_entry(PyPDFPage& p, PyPDFDocument* owner, const PDFObject& value,
                        ValueBudget& budget) {
  budget.charge(p.annots_counted);
  py::handle items = p.annots_items;
  auto own_list = [&] {
    py::list out(PyTuple_GET_SIZE(items.ptr()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items.ptr()); ++i) {
      PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
      Py_INCREF(item);
      PyList_SET_ITEM(out.ptr(), i, item);
    }
    return out;
  };
  const PDFObjRef* ref = value.if_ref();
  if (owner == nullptr || ref == nullptr) return own_list();
  const SharedKey key{SharedKind::AttrsEntry, SharedBy::Reference, ref->objid, 0};
  const SharedValues::Entry* entry = owner->shared_values.find(key);
  if (entry != nullptr && !same_items(entry->value, items)) return own_list();
  if (entry == nullptr) {
    SharedValues::Entry made;
    made.value = own_list();
    made.counted = p.annots_counted;
    entry = &owner->shared_values.store(key, std::move(made));
    if (!same_items(entry->value, items)) return own_list();
  }
  py::object list = entry->value;
  p.shared_use.add(owner->shared_values, key);
  return list;
}

// The key under which pages share one resource dictionary: the reference that names it (the
// page's own or inherited), or the page-tree node whose own value it is (the catalog's node has
// a key of its own). A page may name a node's object as its resources, so the kinds stay apart.
std::optional<SharedKey> shared_resources_key(const PDFPage& page) {
  // Pages share the dictionary itself only where it resolved to one.
  if (!page.resources.shared()) return std::nullopt;
  const PDFPage::Attr named = page.attr_with_source("Resources");
  if (named.value == nullptr) return std::nullopt;
  if (named.value->if_ref() == nullptr && named.value->if_dict() == nullptr) return std::nullopt;
  return shared_key(SharedKind::Resources, *named.value, named.node);
}

// Pages that share one resource dictionary share one dict, as they share the dictionary
// itself: it is converted once, and a change made through one page shows on all.
py::object build_resources(PyPDFPage& p) {
  // Converted without a bound (references stay references), so it charges nothing.
  auto convert = [&](ValueBudget*) -> py::object {
    return pdf_dict_to_py_toplevel(*p.core->resources, p.doc.get(), {false, false}, p.py_doc);
  };
  PyPDFDocument* owner = sharing_document(p);
  std::optional<SharedKey> key = owner ? shared_resources_key(*p.core) : std::nullopt;
  if (!key) return convert(nullptr);
  ValueBudget budget;
  return shared_unit(p, *owner, std::move(*key), budget, convert);
}

py::object build_attrs(PyPDFPage& p) {
  ValueBudget budget{limits::kMaxConvertedValuesPerPage};
  PyPDFDocument* owner = sharing_document(p);
  // The annotations first, which attrs["Annots"] holds.
  if (p.core->annots() != nullptr) build_annots(p);
  std::optional<PageRefValues> refs;
  if (owner != nullptr) refs.emplace(p, *owner);
  SharedRefValues* shared = refs ? &*refs : nullptr;
  py::dict out;
  p.core->for_each_attr([&](std::string_view name, const PDFPage::Attr& a) {
    auto convert = [&](ValueBudget* b) {
      return pdf_entry_to_py_toplevel(name, *a.value, p.doc.get(), kPageValues, p.py_doc, b,
                                      shared);
    };
    py::object v;
    if (name == "Annots" && a.node == nullptr && p.annots_items) {
      v = annots_entry(p, owner, *a.value, budget);
    } else if (a.value->if_ref() != nullptr && name != "Parent") {
      // Shared through the reference itself, like every reference inside the page's values;
      // expanded under a bound of its own and counted in full against the page's, or, once
      // the page's is spent, left a reference whole.
      v = convert(&budget);
    } else {
      std::optional<SharedKey> key =
          owner ? shared_key(SharedKind::AttrsEntry, *a.value, a.node, name) : std::nullopt;
      v = key ? shared_unit(p, *owner, std::move(*key), budget, convert) : convert(&budget);
    }
    if (PyDict_SetItem(out.ptr(), pdf_key_to_py(name).ptr(), v.ptr()) != 0)
      throw py::error_already_set();
  });
  return out;
}

}  // namespace

PyPDFPage PyPDFPage::from_core(std::shared_ptr<const PDFPage> core,
                               std::shared_ptr<const PDFDocument> doc, py::handle py_doc) {
  PyPDFPage p;
  p.pageid = core->pageid;
  p.mediabox = core->mediabox;
  p.cropbox = core->cropbox;
  p.bleedbox = core->bleedbox;
  p.trimbox = core->trimbox;
  p.artbox = core->artbox;
  p.rotate = core->rotate;
  p.label = core->label;
  p.core = std::move(core);
  p.doc = std::move(doc);
  p.py_doc = py_doc ? py::reinterpret_borrow<py::object>(py_doc) : py::none();
  return p;
}

PyPDFPage& page_arg(py::handle obj, const char* name) {
  if (!py::isinstance<PyPDFPage>(obj)) raise_argument_error(obj, name, "PDFPage");
  return obj.cast<PyPDFPage&>();
}

void register_pdf_page_class(py::module_& m) {
  auto cls = make_class<PyPDFPage>(m, "PDFPage", "", gc_setup<PyPDFPage>());
  cls.def_property_readonly("pageid", [](const PyPDFPage& p) { return p.pageid; }, "Page object ID");
  cls.def_property_readonly("mediabox", [](const PyPDFPage& p) { return box_value(p.mediabox); },
                            "Media box (physical page size) as (x0, y0, x1, y1)");
  cls.def_property_readonly("cropbox", [](const PyPDFPage& p) { return box_value(p.cropbox); },
                            "Crop box (if different from mediabox)");
  cls.def_property_readonly("bleedbox", [](const PyPDFPage& p) { return box_value(p.bleedbox); },
                            "Bleed box (printing bleed area)");
  cls.def_property_readonly("trimbox", [](const PyPDFPage& p) { return box_value(p.trimbox); },
                            "Trim box (finished page size)");
  cls.def_property_readonly("artbox", [](const PyPDFPage& p) { return box_value(p.artbox); },
                            "Art box (meaningful content area)");
  cls.def_property_readonly("rotate", [](const PyPDFPage& p) { return p.rotate; }, "Page rotation in degrees");
  cls.def_property_readonly(
      "label",
      [](const PyPDFPage& p) -> py::object {
        if (p.label) return py::str(p.label->text());
        return py::none();
      },
      "Page label (logical page number)");
  cls.def_property_readonly(
      "annots",
      [](PyPDFPage& p) {
        build_annots(p);
        return p.annots_list;
      },
      "Get page annotations as list of dicts");
  cls.def_property_readonly(
      "attrs",
      [](PyPDFPage& p) {
        return cached(p.attrs_dict, [&] { return build_attrs(p); });
      },
      "Get page attributes dict (resolved)");
  cls.def_property_readonly(
      "resources",
      [](PyPDFPage& p) {
        return cached(p.resources_dict, [&] { return build_resources(p); });
      },
      "Get page resources dict (resolved)");
  cls.def("__repr__", [](const PyPDFPage& p) { return page_repr(p); });
}

}  // namespace quarnel::python
