/*
 * Exposes an opened core document to Python: opening from bytes or a path, looking up objects and
 * pages, and reading the document-level dictionaries and tables. Methods convert their arguments
 * first, then take a shared borrow, do the long core work through `run_interruptible`, and build
 * the Python results afterwards with the interpreter lock held. Core failures come back as a
 * Result and are raised as ValueError with a prefix naming the step. Pages and converted values
 * are given the document's own Python object, which ties their lifetime to it and lets pages share
 * converted values.
 */
#include "py_document.hpp"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "convert.hpp"
#include "document/page.hpp"
#include "document/page_labels.hpp"
#include "fs_names.hpp"
#include "input.hpp"
#include "interruptible.hpp"
#include "owned_instance.hpp"
#include "py_page.hpp"
#include "signature.hpp"

namespace quarnel::python {
namespace {

// Turns the Python `caching` flag into a number of objects for the core cache; False gives
// capacity 0.
std::size_t cache_capacity(bool caching) {
  return caching ? PDFDocument::kDefaultObjectCacheCapacity : 0;
}

// Must run with the interpreter lock held, since it may raise. That is why `construct` calls it on
// the outcome of `run_interruptible` and not inside the lambda.
std::unique_ptr<PyPDFDocument> wrap(Result<std::shared_ptr<PDFDocument>> doc) {
  if (!doc) raise_value_error(doc.error(), "Failed to parse PDF: ");
  auto out = std::make_unique<PyPDFDocument>();
  out->inner = std::move(*doc);
  return out;
}

std::unique_ptr<PyPDFDocument> construct(const Args& a) {
  // All three Python arguments become C++ values before the parse starts, because the lambda below
  // may not touch Python objects. The password and flag come first, so a wrong type there is
  // reported before the data is read.
  const std::string pw = arg_str(a[1], "password");
  const bool cache = arg_bool(a[2], "caching");
  PdfInput input = pdf_input_from_py(a[0]);
  const std::size_t capacity = cache_capacity(cache);
  // Opening a large or damaged file reads all of it: without the lock, and Ctrl-C stops it.
  return wrap(run_interruptible([&] {
    // Shared bytes are moved into the document. Otherwise the parser gets a span over
    // `input.bytes`, and `input` stays alive in this frame until the call returns.
    if (input.shared)
      return PDFDocument::new_from_bytes_with_cache(std::move(input.bytes), pw, capacity);
    return PDFDocument::new_with_cache(input.bytes.span(), pw, capacity);
  }));
}

std::unique_ptr<PyPDFDocument> from_path(const Args& a) {
  const std::string p = arg_path(a[0], "path");
  const std::string pw = arg_str(a[1], "password");
  const bool cache = arg_bool(a[2], "caching");
  auto out = std::make_unique<PyPDFDocument>();
  // `open_file_document` yields the document itself, not a Result, so the error prefix of `wrap`
  // plays no part here.
  out->inner = open_file_document(p, pw, cache_capacity(cache));
  return out;
}

// The page gets both the core document and the Python object that owns it. `sharing_document` in
// py_page.cpp compares the two, and pages share converted values only when they belong together.
py::object wrap_page(PyPDFDocument& self, py::handle self_obj, std::shared_ptr<const PDFPage> page) {
  return owned_instance(
      std::make_unique<PyPDFPage>(PyPDFPage::from_core(std::move(page), self.inner, self_obj)));
}

py::object getobj(PyPDFDocument& self, py::handle self_obj, std::uint32_t objid) {
  // A hit returns the stored object itself, not a copy, so a change made to a returned dict or
  // list shows in later calls for the same number.
  if (auto it = self.resolved_cache.find(objid); it != self.resolved_cache.end()) return it->second;
  auto obj = self.inner->getobj_shared(objid);
  if (!obj) raise_value_error(obj.error(), "Failed to resolve object: ");
  VisitedSet visited;
  // The second option is false, so references inside the value stay PDFObjRefs, and these need
  // `self_obj` to resolve later. Nothing is stored if the conversion throws, so the next call
  // tries again.
  py::object value = pdf_object_to_py_internal(**obj, self.inner.get(), visited, {true, false}, self_obj);
  // Looked up afresh instead of through the earlier iterator: the conversion can run Python code
  // that changes the map in the meantime.
  self.resolved_cache[objid] = value;
  return value;
}

py::list get_pages(PyPDFDocument& self, py::handle self_obj) {
  py::list out;
  // The walk makes a Python page as it finds each: it runs with the lock held, and Ctrl-C stops
  // it between two nodes of the tree. The pages made by then go with `out`, here, before the
  // exception: each is whole until its last reference goes, wherever the collector finds it.
  SignalWatch watch;
  // Walks the tree directly and does not go through `get_page_cached`, so each call makes new page
  // objects.
  auto it = PDFPage::create_pages(*self.inner, watch.token());
  std::size_t position = 0;
  // Two levels of result: an empty `page` ends the walk, while a `page` holding an error is one
  // that could not be read and fails the whole call.
  while (auto page = it.next()) {
    park_if_exiting();
    watch.raise_if_interrupted();
    if (!*page) {
      // `position` counts the pages made so far, so it is the zero-based index of the failing one:
      // after two good pages the message reads "Failed to get page 2: ".
      raise_value_error(page->error(), "Failed to get page " + std::to_string(position) + ": ");
    }
    out.append(wrap_page(self, self_obj, std::make_shared<const PDFPage>(std::move(**page))));
    ++position;
  }
  // A walk that ended because its token was cancelled looks like one that ran out of pages.
  // Checking once more raises then, where a shortened list would otherwise be returned.
  watch.raise_if_interrupted();
  return out;
}

}  // namespace

// The reference points into the Python object, so the caller must keep `obj` alive while using it.
// The type is tested first so that the error names the argument.
PyPDFDocument& document_arg(py::handle obj, const char* name) {
  if (!py::isinstance<PyPDFDocument>(obj)) raise_argument_error(obj, name, "PDFDocument");
  return obj.cast<PyPDFDocument&>();
}

void register_pdf_document_class(py::module_& m) {
  install_shared_values_look(m);
  // For tests of what a document read for ever keeps: the entries of each of its tables.
  def_function(m, "_document_tables", Signature("_document_tables", {"doc"}), "",
               [](const Args& a) {
                 PyPDFDocument& self = document_arg(a[0], "doc");
                 py::dict out;
                 auto put = [&](const char* key, std::size_t n) {
                   // `PyDict_SetItemString` takes a reference of its own, so the new integer is
                   // held in an owning object that drops this one afterwards.
                   py::object value = py::reinterpret_steal<py::object>(PyLong_FromSize_t(n));
                   if (!value || PyDict_SetItemString(out.ptr(), key, value.ptr()) != 0)
                     throw py::error_already_set();
                 };
                 put("shared values", self.shared_values.size());
                 put("waiting keys", self.shared_values.waiting());
                 // The one count here that is not read from `self`: the function takes no
                 // document.
                 put("documents waiting", shared_values_caches_waiting());
                 put("getobj values", self.resolved_cache.size());
                 return out;
               });
  // A cached value can hold a PDFObjRef that points back to the document, a cycle that reference
  // counts alone would never free. `gc_setup` lets the collector see it through `traverse` and
  // break it through `clear`.
  auto cls = make_class<PyPDFDocument>(
      m, "PDFDocument",
      "PDF Document - main entry point for PDF parsing.\n\nCreates a document from PDF bytes and "
      "provides access to pages.",
      gc_setup<PyPDFDocument>());
  // The order of the names fixes the positions that `construct` reads: a[0] data, a[1] password,
  // a[2] caching. `from_path` below relies on the same layout.
  def_init<PyPDFDocument>(
      cls, Signature("PDFDocument", {"data", {"password", py::str("")}, {"caching", py::bool_(true)}}),
      construct);
  def_classmethod(
      cls, "from_path",
      Signature("PDFDocument.from_path", {"path", {"password", py::str("")}, {"caching", py::bool_(true)}}),
      "Create a document from a file path, read whole into memory as it opens.\n\nRaises ValueError if the "
      "PDF cannot be parsed.",
      [](py::handle, const Args& a) { return owned_instance(from_path(a)); });

  // Every member takes a shared borrow: the extraction functions may hold the document.
  def_method<PyPDFDocument>(cls, "getobj", Signature("PDFDocument.getobj", {"objid"}),
                            "Resolve an indirect object by ID.", [](PyPDFDocument& self, const Args& a) {
                              const std::uint32_t objid = arg_u32(a[0], "objid");
                              BorrowFlag::Shared borrow(self.borrow);
                              // With the reference policy pybind11 finds the Python object already
                              // registered for this address, so values refer to the caller's own
                              // document and not to a second wrapper.
                              return getobj(self, py::cast(&self, py::return_value_policy::reference), objid);
                            });
  def_method<PyPDFDocument>(
      cls, "get_page", Signature("PDFDocument.get_page", {"index"}), "Get a single page by index.",
      [](PyPDFDocument& self, const Args& a) {
        const std::uint64_t index = arg_u64(a[0], "index");
        BorrowFlag::Shared borrow(self.borrow);
        // The first page asked for walks the whole tree to index it.
        if (!self.inner->page_index_ready()) {
          (void)run_interruptible([&] { return self.inner->page_index(current_cancel_token()); });
        }
        // Runs with the lock held, which is why the index is prepared above. Failures of the
        // lookup itself are raised here, with the index the caller passed.
        auto page = self.inner->get_page_cached(static_cast<std::size_t>(index));
        if (!page) raise_value_error(page.error(), "Failed to get page " + std::to_string(index) + ": ");
        return wrap_page(self, py::cast(&self, py::return_value_policy::reference), std::move(*page));
      });
  def_method<PyPDFDocument>(cls, "get_pages", Signature("PDFDocument.get_pages", {}),
                            "Get an iterator over pages in the document.\n\nReturns:\n    List of PDFPage objects",
                            [](PyPDFDocument& self, const Args&) {
                              BorrowFlag::Shared borrow(self.borrow);
                              return get_pages(self, py::cast(&self, py::return_value_policy::reference));
                            });
  def_method<PyPDFDocument>(cls, "page_count", Signature("PDFDocument.page_count", {}),
                            "Get the total number of pages in the document.",
                            [](PyPDFDocument& self, const Args&) {
                              BorrowFlag::Shared borrow(self.borrow);
                              return py::int_(self.inner->page_count());
                            });
  def_method<PyPDFDocument>(cls, "page_mediaboxes", Signature("PDFDocument.page_mediaboxes", {}),
                            "Get mediaboxes for all pages in the document.",
                            [](PyPDFDocument& self, const Args&) {
                              BorrowFlag::Shared borrow(self.borrow);
                              // The lambda produces C++ boxes only; the tuples are made after it
                              // returns, once the lock is held again. The borrow stays in force
                              // throughout, while other Python threads may run.
                              auto boxes = run_interruptible([&] {
                                return self.inner->page_mediaboxes(current_cancel_token());
                              });
                              if (!boxes) raise_value_error(boxes.error(), "Failed to get mediaboxes: ");
                              py::list out;
                              for (const auto& b : *boxes) {
                                // A document can have very many pages, so this loop also checks
                                // for interpreter exit and Ctrl-C at each step, as the loops over
                                // labels and object numbers do.
                                park_if_exiting();
                                raise_if_interrupted();
                                out.append(py::make_tuple(b[0], b[1], b[2], b[3]));
                              }
                              return out;
                            });
  def_method<PyPDFDocument>(cls, "get_page_labels", Signature("PDFDocument.get_page_labels", {}),
                            "Get page labels for the document (as a list).",
                            [](PyPDFDocument& self, const Args&) {
                              BorrowFlag::Shared borrow(self.borrow);
                              // The return type is spelled out because the lambda has two ways
                              // out, the early return of an indexing error and the collected
                              // labels, and both must convert to one Result.
                              auto labels = run_interruptible([&]() -> Result<std::vector<std::string>> {
                                // The labels are bounded by the page count, which indexes the tree.
                                QUARNEL_TRY_VOID(self.inner->page_index(current_cancel_token()));
                                return collect_page_labels(*self.inner);
                              });
                              if (!labels) raise_value_error(labels.error(), "Failed to get page labels: ");
                              py::list out;
                              for (const auto& l : *labels) {
                                park_if_exiting();
                                raise_if_interrupted();
                                // `py::str` decodes the bytes as UTF-8 and throws if they are not
                                // valid.
                                out.append(py::str(l));
                              }
                              return out;
                            });

  cls.def_property_readonly(
      "info",
      [](py::handle self_obj) {
        // Taken as a handle, not as a C++ reference, because the converted values need the Python
        // object itself.
        PyPDFDocument& self = self_obj.cast<PyPDFDocument&>();
        BorrowFlag::Shared borrow(self.borrow);
        py::list out;
        // One budget spans the whole loop, so the dictionaries draw on a common bound: what the
        // first uses up is no longer there for the second. It is needed because references are
        // expanded here, unlike in `xrefs` and `catalog`.
        ValueBudget budget;
        for (const PDFDict& d : self.inner->info())
          out.append(pdf_dict_to_py_toplevel(d, self.inner.get(), {true, true}, self_obj, &budget));
        return out;
      },
      "Get document info dictionaries.\n\nReturns:\n    List of dictionaries containing document "
      "metadata (Producer, Creator, etc.)");
  cls.def_property_readonly(
      "xrefs",
      [](py::handle self_obj) {
        PyPDFDocument& self = self_obj.cast<PyPDFDocument&>();
        BorrowFlag::Shared borrow(self.borrow);
        py::list out;
        // Follows the order of the core's tables, as `xref_fallbacks` does, so entry i of both
        // lists describes the same table.
        for (const XRef& x : self.inner->xrefs())
          out.append(pdf_dict_to_py_toplevel(x.trailer, self.inner.get(), {true, false}, self_obj));
        return out;
      },
      "Get xref trailers as raw PDF objects (references preserved).");
  cls.def_property_readonly(
      "xref_objids",
      [](PyPDFDocument& self) {
        BorrowFlag::Shared borrow(self.borrow);
        py::list out;
        // One inner list per table, kept apart and not merged into a single list of numbers.
        for (const auto& ids : self.inner->get_xref_objids()) {
          py::list l;
          for (std::uint32_t id : ids) {
            park_if_exiting();
            raise_if_interrupted();
            l.append(id);
          }
          out.append(l);
        }
        return out;
      },
      "Get object IDs for each xref table.");
  cls.def_property_readonly(
      "xref_fallbacks",
      [](PyPDFDocument& self) {
        BorrowFlag::Shared borrow(self.borrow);
        py::list out;
        for (const XRef& x : self.inner->xrefs()) out.append(py::bool_(x.is_fallback));
        return out;
      },
      "Get fallback flags for each xref table.");
  cls.def_property_readonly(
      "catalog",
      [](py::handle self_obj) {
        PyPDFDocument& self = self_obj.cast<PyPDFDocument&>();
        BorrowFlag::Shared borrow(self.borrow);
        // Converted anew on each access and not kept in `resolved_cache`, so changing the returned
        // dict does not affect a later read.
        return pdf_dict_to_py_toplevel(self.inner->catalog(), self.inner.get(), {true, false}, self_obj);
      },
      "Get document catalog dictionary.");
}

}  // namespace quarnel::python
