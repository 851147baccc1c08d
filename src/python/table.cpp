// The module's one-call extraction functions and repair_pdf. Each converts its arguments with
// the interpreter lock held, opens the document, releases the lock while the driver works (no
// Python object is touched meanwhile), takes it back, drops the document and converts the
// result.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/extract_options.hpp"
#include "api/text_extract.hpp"
#include "binding.hpp"
#include "document/file_input.hpp"
#include "document/pdf_document.hpp"
#include "document/repair.hpp"
#include "input.hpp"
#include "interruptible.hpp"
#include "interp/interpreter_core.hpp"
#include "params.hpp"
#include "registry.hpp"
#include "signature.hpp"
#include "table_functions.hpp"

namespace quarnel::python {

namespace {

constexpr const char* kExtractTextDoc =
    "extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract text from PDF bytes.";
constexpr const char* kExtractTextFromPathDoc =
    "extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract text from a PDF file path using memory-mapped I/O.";
constexpr const char* kRepairPdfDoc =
    "repair_pdf(data)\n--\n\nRepair a PDF and return the repaired bytes.";

// `page_numbers`: None, or a sequence of non-negative integers; a str is refused although it is
// a sequence.
std::optional<std::vector<std::size_t>> page_numbers_arg(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  if (PyUnicode_Check(obj.ptr()))
    raise_type_error("argument 'page_numbers': expected a sequence of integers, not str");
  if (!PySequence_Check(obj.ptr()))
    raise_type_error(std::string("argument 'page_numbers': expected a sequence, not ") +
                     Py_TYPE(obj.ptr())->tp_name);
  py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
  std::vector<std::size_t> out;
  out.reserve(seq.size());
  for (py::handle item : seq) out.push_back(static_cast<std::size_t>(arg_u64(item, "page_numbers")));
  return out;
}

// The arguments every one-call text function shares, read in parameter order.
struct TextArgs {
  std::string password;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;
  bool caching = true;
  LAParamsArg laparams;

  TextArgs(py::handle password_obj, py::handle page_numbers_obj, py::handle maxpages_obj,
           py::handle caching_obj, py::handle laparams_obj)
      : password(arg_str(password_obj, "password")),
        page_numbers(page_numbers_arg(page_numbers_obj)),
        maxpages(static_cast<std::size_t>(arg_u64(maxpages_obj, "maxpages"))),
        caching(arg_bool(caching_obj, "caching")),
        laparams(laparams_obj) {}

  // Built with the interpreter lock held; QUARNEL_DEBUG_XOBJ is read here, on the calling
  // thread, so that no worker reads the environment while Python may be changing it.
  ExtractOptions options() const {
    ExtractOptions o;
    o.password = password;
    o.page_numbers = page_numbers;
    o.maxpages = maxpages;
    o.caching = caching;
    o.laparams = laparams.to_core();
    o.debug_xobj = debug_xobj_from_environment();
    return o;
  }
};

// Runs the text road with the interpreter lock released; drops the document with it held.
py::str run_extract_text(std::shared_ptr<const PDFDocument> doc, ExtractOptions options) {
  Result<std::string> text =
      run_interruptible([&] { return extract_text_with_document(doc, std::move(options)); });
  doc.reset();
  if (!text) raise_value_error(text.error(), "Failed to extract text: ");
  PyObject* out = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr);
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(out);
}

py::str extract_text(py::handle data, py::handle password, py::handle page_numbers,
                     py::handle maxpages, py::handle caching, py::handle laparams) {
  return guard_internal([&] {
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    ExtractOptions options = args.options();
    PdfInput input = pdf_input_from_py(data);
    Result<std::shared_ptr<PDFDocument>> doc =
        input.shared ? PDFDocument::new_from_bytes_with_cache(std::move(input.bytes),
                                                              options.password,
                                                              cache_capacity(options.caching))
                     : PDFDocument::new_with_cache(input.bytes.span(), options.password,
                                                   cache_capacity(options.caching));
    // The copy made for a writable buffer is not needed once the document holds its own.
    input.bytes = PdfBytes();
    if (!doc) raise_value_error(doc.error(), "Failed to parse PDF: ");
    return run_extract_text(std::move(*doc), std::move(options));
  });
}

py::str extract_text_from_path(py::handle path_obj, py::handle password, py::handle page_numbers,
                               py::handle maxpages, py::handle caching, py::handle laparams) {
  return guard_internal([&] {
    std::string path = arg_str(path_obj, "path");
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    // The operating system would read the name only up to an embedded NUL: another file.
    if (path.find('\0') != std::string::npos)
      raise_value_error("Failed to open PDF: path contains a NUL character");
    auto mapped = map_file_readonly_by_step(path);
    if (!mapped) {
      const bool open = mapped.error().step == MapFileError::Step::Open;
      raise_value_error(std::string(open ? "Failed to open PDF: " : "Failed to mmap PDF: ") +
                        mapped.error().code.message());
    }
    auto doc = PDFDocument::new_from_bytes_with_cache(std::move(*mapped), args.password,
                                                      cache_capacity(args.caching));
    if (!doc) raise_value_error(doc.error(), "Failed to parse PDF: ");
    // The layout parameters are checked only once the document is open.
    std::shared_ptr<const PDFDocument> opened = std::move(*doc);
    ExtractOptions options = args.options();
    return run_extract_text(std::move(opened), std::move(options));
  });
}

py::bytes repair_pdf(py::handle data) {
  return guard_internal([&] {
    auto [bytes, path] = read_bytes_and_path(data);
    Result<std::vector<std::uint8_t>> repaired;
    {
      py::gil_scoped_release nogil;
      repaired = repair_bytes(bytes);
    }
    if (!repaired) raise_value_error(repaired.error(), "repair failed: ");
    return py::bytes(reinterpret_cast<const char*>(repaired->data()), repaired->size());
  });
}

}  // namespace

void register_table(py::module_& m) {
  def_function(m, "extract_text",
               Signature("extract_text", {"data", {"password", py::str("")},
                                          {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                                          {"caching", py::bool_(true)}, {"laparams", py::none()}}),
               kExtractTextDoc,
               [](const Args& a) { return extract_text(a[0], a[1], a[2], a[3], a[4], a[5]); });
  def_function(m, "extract_text_from_path",
               Signature("extract_text_from_path",
                         {"path", {"password", py::str("")}, {"page_numbers", py::none()},
                          {"maxpages", py::int_(0)}, {"caching", py::bool_(true)},
                          {"laparams", py::none()}}),
               kExtractTextFromPathDoc, [](const Args& a) {
                 return extract_text_from_path(a[0], a[1], a[2], a[3], a[4], a[5]);
               });
  register_table_functions(m);
  def_function(m, "repair_pdf", Signature("repair_pdf", {"data"}), kRepairPdfDoc,
               [](const Args& a) { return repair_pdf(a[0]); });
}

}  // namespace quarnel::python
