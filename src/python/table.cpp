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
#include "fs_names.hpp"
#include "extract_args.hpp"
#include "page_functions.hpp"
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

// Each docstring opens with a signature line closed by "--" and a blank line, the layout from
// which CPython splits a text signature off the help text. Names, order and defaults are written a
// second time in register_table, so a change to one needs the same change in the other.
constexpr const char* kExtractTextDoc =
    "extract_text(data, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract text from PDF bytes.";
constexpr const char* kExtractTextFromPathDoc =
    "extract_text_from_path(path, password=\"\", page_numbers=None, maxpages=0, caching=True, "
    "laparams=None)\n--\n\nExtract text from a PDF file path, read whole into memory as it opens.";
constexpr const char* kRepairPdfDoc =
    "repair_pdf(data)\n--\n\nRepair a PDF and return the repaired bytes.";

// Runs the text road with the interpreter lock released; drops the document with it held.
py::str run_extract_text(std::shared_ptr<const PDFDocument> doc, ExtractOptions options) {
  // The lambda reaches doc by reference, so this function still holds its own reference when the
  // work returns. The options are moved because nothing reads them afterwards.
  Result<std::string> text =
      run_interruptible([&] { return extract_text_with_document(doc, std::move(options)); });
  // Placed before the error check so that failure and success both let go of the document before a
  // Python exception or string is made. The extracted text is a string of its own and does not
  // need the document.
  doc.reset();
  if (!text) raise_value_error(text.error(), "Failed to extract text: ");
  // The explicit size keeps embedded NUL characters and turns empty text into an empty str. A null
  // error mode means strict decoding: malformed UTF-8 sets a Python exception and returns null. On
  // success the result is a new reference, which is why it is stolen below and not borrowed.
  PyObject* out = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr);
  if (out == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(out);
}

py::str extract_text(py::handle data, py::handle password, py::handle page_numbers,
                     py::handle maxpages, py::handle caching, py::handle laparams) {
  return guard_internal([&] {
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    // The options are built before opening because open_bytes_document takes them, so a bad
    // laparams is reported before the data is opened. extract_text_from_path has the opposite
    // order.
    ExtractOptions options = args.options();
    std::shared_ptr<const PDFDocument> doc = open_bytes_document(data, options);
    // Moving doc hands over this function's reference; a copy kept here would outlive the reset in
    // run_extract_text.
    return run_extract_text(std::move(doc), std::move(options));
  });
}

py::str extract_text_from_path(py::handle path_obj, py::handle password, py::handle page_numbers,
                               py::handle maxpages, py::handle caching, py::handle laparams) {
  return guard_internal([&] {
    std::string path = arg_path(path_obj, "path");
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    // Takes args itself, since the options do not exist yet. With both a path that cannot be
    // opened and a bad laparams, the caller sees the opening error.
    std::shared_ptr<const PDFDocument> opened = open_path_document(path, args);
    // The layout parameters are checked only once the document is open.
    ExtractOptions options = args.options();
    return run_extract_text(std::move(opened), std::move(options));
  });
}

py::bytes repair_pdf(py::handle data) {
  return guard_internal([&] {
    auto [bytes, path] = read_bytes_and_path(data);
    Result<std::vector<std::uint8_t>> repaired = run_without_gil([&] { return repair_bytes(bytes); });
    if (!repaired) raise_value_error(repaired.error(), "repair failed: ");
    // The bytes object copies the data, so the vector can go when the lambda returns. The length
    // is passed because the data may contain zero bytes.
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
                 // The indexes follow the order of the Signature list: path is a[0] and laparams
                 // is a[5]. A parameter inserted in the middle shifts the ones after it.
                 return extract_text_from_path(a[0], a[1], a[2], a[3], a[4], a[5]);
               });
  register_page_functions(m);
  register_page_image_functions(m);
  register_process_functions(m);
  register_table_functions(m);
  register_table_objects(m);
  def_function(m, "repair_pdf", Signature("repair_pdf", {"data"}), kRepairPdfDoc,
               [](const Args& a) { return repair_pdf(a[0]); });
}

}  // namespace quarnel::python
