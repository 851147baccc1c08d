#include "py_page.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

py::object build_annots(const PyPDFPage& p) {
  py::list out;
  if (!p.core->annots) return out;
  PDFObject obj = *p.core->annots;
  if (const PDFObjRef* r = obj.if_ref()) {
    if (auto fetched = p.doc->getobj(r->objid)) obj = std::move(*fetched);
  }
  const PDFArray* items = obj.if_array();
  if (items == nullptr) return out;
  ValueBudget budget;
  for (const PDFObject& item : *items) {
    VisitedSet visited;
    py::object v =
        pdf_object_to_py_internal(item, p.doc.get(), visited, kPageValues, p.py_doc, &budget);
    if (!v.is_none()) out.append(v);
  }
  return out;
}

py::object convert_resources(const PyPDFPage& p) {
  return pdf_dict_to_py_toplevel(*p.core->resources, p.doc.get(), {false, false}, p.py_doc);
}

// The key under which pages share one resource dictionary: the reference that names it (the
// page's own or inherited), or the page-tree node whose own value it is (the catalog's node has
// a key of its own). A page may name a node's object as its resources, so the kinds stay apart.
enum class SharedBy : std::uint64_t { Reference = 0, Node = 1, Catalog = 2 };

std::optional<std::uint64_t> shared_resources_key(const PDFPage& page) {
  // Pages share the dictionary itself only where it resolved to one.
  if (!page.resources.shared()) return std::nullopt;
  const PDFPage::Attr named = page.attr_with_source("Resources");
  if (named.value == nullptr) return std::nullopt;
  auto key = [](SharedBy kind, std::uint32_t objid) {
    return (static_cast<std::uint64_t>(kind) << 32) | objid;
  };
  if (const PDFObjRef* ref = named.value->if_ref()) return key(SharedBy::Reference, ref->objid);
  if (named.node == nullptr || named.value->if_dict() == nullptr) return std::nullopt;
  if (!named.node->objid) return key(SharedBy::Catalog, 0);
  return key(SharedBy::Node, *named.node->objid);
}

// The Python document that keeps values shared between its pages, when the page has one.
PyPDFDocument* sharing_document(const PyPDFPage& p) {
  if (!py::isinstance<PyPDFDocument>(p.py_doc)) return nullptr;
  PyPDFDocument& owner = p.py_doc.cast<PyPDFDocument&>();
  return owner.inner == p.doc ? &owner : nullptr;
}

// Pages that share one resource dictionary share one dict, as they share the dictionary
// itself: it is converted once, and a change made through one page shows on all.
py::object build_resources(const PyPDFPage& p) {
  PyPDFDocument* owner = sharing_document(p);
  const std::optional<std::uint64_t> key = shared_resources_key(*p.core);
  if (owner == nullptr || !key) return convert_resources(p);
  if (auto it = owner->resources_cache.find(*key); it != owner->resources_cache.end())
    return it->second;
  py::object value = convert_resources(p);
  // Converting runs Python code, so another page may have stored the dict meanwhile.
  return owner->resources_cache.try_emplace(*key, std::move(value)).first->second;
}

// The "Resources" entry of `attrs` for pages sharing one dictionary: converted once per
// document, as a call of its own under its own bound, and charged to each page's bound as the
// values it made, so that the page's other entries convert as they would beside a copy.
py::object shared_attrs_resources(const PyPDFPage& p, PyPDFDocument& owner, std::uint64_t key,
                                  const PDFObject& value, ValueBudget& page_budget) {
  auto it = owner.attrs_resources_cache.find(key);
  if (it == owner.attrs_resources_cache.end()) {
    ValueBudget own;
    PyPDFDocument::ConvertedResources made;
    made.value =
        pdf_entry_to_py_toplevel("Resources", value, p.doc.get(), kPageValues, p.py_doc, &own);
    made.counted = limits::kMaxConvertedValuesPerCall - own.left;
    // Converting runs Python code, so another page may have stored it meanwhile.
    it = owner.attrs_resources_cache.try_emplace(key, std::move(made)).first;
  }
  page_budget.left -= std::min(page_budget.left, it->second.counted);
  return it->second.value;
}

py::object build_attrs(const PyPDFPage& p) {
  ValueBudget budget;
  PyPDFDocument* owner = sharing_document(p);
  const std::optional<std::uint64_t> key = owner ? shared_resources_key(*p.core) : std::nullopt;
  py::dict out;
  p.core->for_each_attr([&](std::string_view name, const PDFPage::Attr& a) {
    py::object v = key && name == "Resources"
                       ? shared_attrs_resources(p, *owner, *key, *a.value, budget)
                       : pdf_entry_to_py_toplevel(name, *a.value, p.doc.get(), kPageValues,
                                                  p.py_doc, &budget);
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
      "label", [](const PyPDFPage& p) -> py::object { if (p.label) return py::str(*p.label); return py::none(); },
      "Page label (logical page number)");
  cls.def_property_readonly(
      "annots",
      [](PyPDFPage& p) { return cached(p.annots_list, [&] { return build_annots(p); }); },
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
