// What the one-call extraction functions share: their common arguments, read in parameter
// order with the interpreter lock held, and the opening of the document from bytes or a path.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "document/pdf_document.hpp"
#include "params.hpp"

namespace quarnel::python {

namespace py = pybind11;

// `page_numbers`: None, or a sequence of non-negative integers; a str is refused although it is
// a sequence.
std::optional<std::vector<std::size_t>> page_numbers_arg(py::handle obj);

struct TextArgs {
  std::string password;
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;
  bool caching = true;
  LAParamsArg laparams;

  TextArgs(py::handle password_obj, py::handle page_numbers_obj, py::handle maxpages_obj,
           py::handle caching_obj, py::handle laparams_obj);

  // Built with the interpreter lock held; QUARNEL_DEBUG_XOBJ is read here, on the calling
  // thread, so that no worker reads the environment while Python may be changing it.
  ExtractOptions options() const;
};

// The document of a bytes function: shared without a copy when Python's buffer allows it.
// ValueError "Failed to parse PDF: {}" when it cannot be opened.
std::shared_ptr<const PDFDocument> open_bytes_document(py::handle data,
                                                       const ExtractOptions& options);

// The document of a path function, mapped read-only (open_mapped_document: the errors name the
// file).
std::shared_ptr<const PDFDocument> open_path_document(const std::string& path, const TextArgs& args);

}  // namespace quarnel::python
