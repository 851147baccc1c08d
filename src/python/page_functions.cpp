// extract_pages and extract_pages_from_path: the page stream drained to a list with the
// interpreter lock released, each page handed to Python without converting its items.
#include "page_functions.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "api/page_stream.hpp"
#include "api/drain_stream.hpp"
#include "binding.hpp"
#include "fs_names.hpp"
#include "extract_args.hpp"
#include "interruptible.hpp"
#include "interp/document_source.hpp"
#include "interp/interpreter_core.hpp"
#include "interp/resource_manager.hpp"
#include "api/page_job.hpp"
#include "arena/page_arena.hpp"
#include "layout_types.hpp"
#include "params.hpp"
#include "py_document.hpp"
#include "py_page.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// Connects Python calls to the core's page layout and turns the pages it returns into Python
// objects. The two extract functions open a document from bytes or a path and share
// run_extract_pages; the two process functions work on a document that Python already holds. Each
// of the four converts its arguments first, lays out inside run_interruptible, and builds Python
// objects or raises only after that call has returned, because the interpreter lock is released
// during it. The register functions bind them with their argument names and defaults.
constexpr const char* kExtractPagesDoc =
    "extract_pages(data, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract pages (layout) from PDF bytes.";
// The text before "--" follows CPython's text signature convention for builtin functions. Its
// names and defaults repeat those given to Signature in the register functions, so change both
// together.
constexpr const char* kExtractPagesFromPathDoc =
    "extract_pages_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract pages (layout) from a PDF file path, read whole into memory as it opens.";

// Takes the document by value: both callers move their reference in, so none of theirs outlives
// the reset below.
py::list run_extract_pages(std::shared_ptr<const PDFDocument> doc, ExtractOptions options) {
  Result<std::vector<LTPage>> pages =
      run_interruptible([&] { return extract_pages_with_document(doc, options); });
  // Dropped before the error check and the conversion, so this reference does not keep the
  // document in memory while the Python list is built.
  doc.reset();
  // Has to leave by an exception, since the next line dereferences pages.
  if (!pages) raise_value_error(pages.error(), "Failed to extract pages: ");
  return make_py_page_list(std::move(*pages));
}

py::list extract_pages(py::handle data, py::handle password, py::handle page_numbers,
                       py::handle maxpages, py::handle caching, py::handle laparams) {
  return guard_internal([&] {
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    // Converted before the data is opened: given both bad layout parameters and a broken PDF, this
    // function reports the parameters, while extract_pages_from_path reports the document.
    ExtractOptions options = args.options();
    std::shared_ptr<const PDFDocument> doc = open_bytes_document(data, options);
    return run_extract_pages(std::move(doc), std::move(options));
  });
}

py::list extract_pages_from_path(py::handle path_obj, py::handle password,
                                 py::handle page_numbers, py::handle maxpages, py::handle caching,
                                 py::handle laparams) {
  return guard_internal([&] {
    // Converted first, so a bad path is reported ahead of a bad value in the other arguments.
    std::string path = arg_path(path_obj, "path");
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    std::shared_ptr<const PDFDocument> doc = open_path_document(path, args);
    // The layout parameters are checked only once the document is open.
    ExtractOptions options = args.options();
    return run_extract_pages(std::move(doc), std::move(options));
  });
}

constexpr const char* kProcessPageDoc =
    "process_page(doc, page, laparams=None)\n--\n\nProcess a PDF page and return its layout.\n\n"
    "Args:\n    doc: PDFDocument instance\n    page: PDFPage to process\n    laparams: Layout "
    "analysis parameters\n\nReturns:\n    LTPage with layout analysis results";
constexpr const char* kProcessPagesDoc =
    "process_pages(doc, laparams=None)\n--\n\nProcess all PDF pages and return their "
    "layouts.\n\nArgs:\n    doc: PDFDocument instance\n    laparams: Layout analysis "
    "parameters\nReturns:\n    List of LTPage objects";

// One page of an open document, on the calling thread with the interpreter lock released;
// Ctrl-C stops it inside the page. Without layout parameters the page is returned as drawn,
// without grouping.
py::object process_page(py::handle doc_obj, py::handle page_obj, py::handle laparams_obj) {
  PyPDFDocument& doc = document_arg(doc_obj, "doc");
  PyPDFPage& page = page_arg(page_obj, "page");
  // The page's content and resources name objects of its own file: laid out against another
  // document's objects it would show that document's text.
  if (page.doc != doc.inner) raise_value_error("process_page: page does not belong to doc");
  LAParamsArg laparams(laparams_obj);
  // Held as a plain C++ value, so the layout reads no Python object for it once the lock is
  // released.
  std::optional<LAParams> params = laparams.to_core();
  // The page as the Python object holds it; its content is decoded through its own document.
  PDFPage core = page.core ? *page.core : PDFPage{};
  // From here the Python object's values replace the copy's: with rotate 90 on the object and 0 in
  // its core, the page is laid out at 90 and the stored core keeps 0.
  core.pageid = page.pageid;
  core.label = page.label;
  core.mediabox = page.mediabox;
  core.cropbox = page.cropbox;
  core.bleedbox = page.bleedbox;
  core.trimbox = page.trimbox;
  core.artbox = page.artbox;
  core.rotate = page.rotate;
  // A reference of its own keeps the document alive while other Python threads run.
  std::shared_ptr<const PDFDocument> document = doc.inner;
  const bool debug_xobj = debug_xobj_from_environment();
  Result<LTPage> laid_out = run_interruptible([&]() -> Result<LTPage> {
    // Made afresh in each call, so nothing it caches carries over to the next page processed.
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
    // Declared before the aggregator, which is given a reference to it, and so destroyed after it.
    // It is gone once the lambda returns, so the LTPage handed out must not point into it.
    auto arena = std::make_unique<PageArena>();
    PDFPageAggregator aggregator(params, static_cast<std::int32_t>(page.pageid), *arena);
    DocumentContentSource source(document);
    // Moves core away, so the lambda can run only once. The qualified name selects the core's
    // function rather than the binding of the same name.
    return quarnel::process_page(std::move(core), aggregator, rsrcmgr, source, debug_xobj);
  });
  if (!laid_out) raise_internal_error(laid_out.error().to_string());
  return make_py_page(ltpage_to_py(std::move(*laid_out)));
}

py::list process_pages(py::handle doc_obj, py::handle laparams_obj) {
  PyPDFDocument& doc = document_arg(doc_obj, "doc");
  LAParamsArg laparams(laparams_obj);
  // Only the layout parameters and the debug flag are set; page selection and the rest keep the
  // defaults of ExtractOptions.
  ExtractOptions options;
  options.laparams = laparams.to_core();
  options.debug_xobj = debug_xobj_from_environment();
  std::shared_ptr<const PDFDocument> document = doc.inner;
  Result<std::vector<LTPage>> pages =
      run_interruptible([&] { return extract_pages_with_document(document, options); });
  if (!pages) raise_value_error(pages.error(), "Failed to process pages: ");
  return make_py_page_list(std::move(*pages));
}

}  // namespace

// The handlers read arguments by position, so the a[...] indexes must follow the order in
// Signature: a[3] is maxpages in both functions.
void register_page_functions(py::module_& m) {
  def_function(m, "extract_pages",
               Signature("extract_pages", {"data", {"password", py::str("")},
                                           {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                                           {"caching", py::bool_(true)}, {"laparams", py::none()}}),
               kExtractPagesDoc,
               [](const Args& a) { return extract_pages(a[0], a[1], a[2], a[3], a[4], a[5]); });
  def_function(m, "extract_pages_from_path",
               Signature("extract_pages_from_path",
                         {"path", {"password", py::str("")}, {"page_numbers", py::none()},
                          {"maxpages", py::int_(0)}, {"caching", py::bool_(true)},
                          {"laparams", py::none()}}),
               kExtractPagesFromPathDoc, [](const Args& a) {
                 return extract_pages_from_path(a[0], a[1], a[2], a[3], a[4], a[5]);
               });
}

void register_process_functions(py::module_& m) {
  def_function(m, "process_page",
               Signature("process_page", {"doc", "page", {"laparams", py::none()}}),
               kProcessPageDoc, [](const Args& a) { return process_page(a[0], a[1], a[2]); });
  // Without a page argument the layout parameters are a[1] here, against a[2] in process_page.
  def_function(m, "process_pages", Signature("process_pages", {"doc", {"laparams", py::none()}}),
               kProcessPagesDoc, [](const Args& a) { return process_pages(a[0], a[1]); });
}

}  // namespace quarnel::python
