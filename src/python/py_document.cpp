#include "py_document.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "document/file_input.hpp"
#include "input.hpp"

namespace quarnel::python {
namespace {

std::size_t cache_capacity(bool caching) {
  return caching ? PDFDocument::kDefaultObjectCacheCapacity : 0;
}

std::unique_ptr<PyPDFDocument> wrap(Result<std::shared_ptr<PDFDocument>> doc) {
  if (!doc) raise_value_error(doc.error(), "Failed to parse PDF: ");
  auto out = std::make_unique<PyPDFDocument>();
  out->inner = std::move(*doc);
  return out;
}

std::unique_ptr<PyPDFDocument> construct(py::handle data, py::handle password,
                                         py::handle caching) {
  const std::string pw = arg_str(password, "password");
  const bool cache = arg_bool(caching, "caching");
  PdfInput input = pdf_input_from_py(data);
  const std::size_t capacity = cache_capacity(cache);
  if (input.shared) {
    return wrap(PDFDocument::new_from_bytes_with_cache(std::move(input.bytes), pw, capacity));
  }
  return wrap(PDFDocument::new_with_cache(input.bytes.span(), pw, capacity));
}

std::unique_ptr<PyPDFDocument> from_path(py::handle path, py::handle password,
                                         py::handle caching) {
  const std::string p = arg_str(path, "path");
  const std::string pw = arg_str(password, "password");
  const bool cache = arg_bool(caching, "caching");
  // Opened here first so that an unreadable file and a file that cannot be mapped are told apart.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    raise_value_error("Failed to open PDF: " + std::error_code(errno, std::generic_category()).message());
  }
  ::close(fd);
  auto mapped = map_file_readonly(p);
  if (!mapped) raise_value_error(mapped.error(), "Failed to mmap PDF: ");
  return wrap(PDFDocument::new_with_cache_inner(std::move(*mapped), pw, cache_capacity(cache)));
}

}  // namespace

PyPDFDocument& document_arg(py::handle obj, const char* name) {
  if (!py::isinstance<PyPDFDocument>(obj)) {
    raise_type_error(std::string("argument '") + name + "': expected PDFDocument");
  }
  return obj.cast<PyPDFDocument&>();
}

void register_pdf_document_class(py::module_& m) {
  py::class_<PyPDFDocument> cls(
      m, "PDFDocument",
      "PDF Document - main entry point for PDF parsing.\n\nCreates a document from PDF bytes and "
      "provides access to pages.");
  cls.def(py::init([](py::object data, py::object password, py::object caching) {
            return guard_internal([&] { return construct(data, password, caching); });
          }),
          py::arg("data"), py::arg("password") = py::str(""), py::arg("caching") = py::bool_(true));
  cls.def_static(
      "from_path",
      [](py::object path, py::object password, py::object caching) {
        return guard_internal([&] { return from_path(path, password, caching); });
      },
      py::arg("path"), py::arg("password") = py::str(""), py::arg("caching") = py::bool_(true),
      "Create a document from a file path using memory-mapped I/O.\n\nRaises ValueError if the "
      "PDF cannot be parsed.");
}

}  // namespace quarnel::python
