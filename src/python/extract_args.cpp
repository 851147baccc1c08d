/*
 * Reads the arguments shared by the one-call extraction functions and opens their document.
 * TextArgs converts the Python objects to C++ values while the interpreter lock is held, and
 * options() copies those values into the ExtractOptions that extraction works from. The two open
 * functions then build the document from a Python buffer or from a path, with a cache size derived
 * from the caching flag.
 */
#include "extract_args.hpp"

#include <utility>

#include "binding.hpp"
#include "input.hpp"
#include "interruptible.hpp"
#include "interp/interpreter_core.hpp"

namespace quarnel::python {

std::optional<std::vector<std::size_t>> page_numbers_arg(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  // A str passes PySequence_Check, so it has to be refused before that test.
  if (PyUnicode_Check(obj.ptr()))
    raise_type_error("argument 'page_numbers': expected a sequence of integers, not str");
  if (!PySequence_Check(obj.ptr()))
    raise_type_error(std::string("argument 'page_numbers': expected a sequence, not ") +
                     Py_TYPE(obj.ptr())->tp_name);
  py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
  std::vector<std::size_t> out;
  out.reserve(seq.size());
  // Order and duplicates are kept. An empty sequence gives an empty vector, which stays distinct
  // from the nullopt of None.
  for (py::handle item : seq) out.push_back(static_cast<std::size_t>(arg_u64(item, "page_numbers")));
  return out;
}

TextArgs::TextArgs(py::handle password_obj, py::handle page_numbers_obj, py::handle maxpages_obj,
                   py::handle caching_obj, py::handle laparams_obj)
    : password(arg_str(password_obj, "password")),
      page_numbers(page_numbers_arg(page_numbers_obj)),
      maxpages(static_cast<std::size_t>(arg_u64(maxpages_obj, "maxpages"))),
      caching(arg_bool(caching_obj, "caching")),
      laparams(laparams_obj) {}

ExtractOptions TextArgs::options() const {
  ExtractOptions o;
  o.password = password;
  o.page_numbers = page_numbers;
  o.maxpages = maxpages;
  o.caching = caching;
  o.laparams = laparams.to_core();
  o.debug_xobj = debug_xobj_from_environment();
  return o;
}

std::shared_ptr<const PDFDocument> open_bytes_document(py::handle data,
                                                       const ExtractOptions& options) {
  // Touches Python objects, so it comes before the part that runs without the lock.
  PdfInput input = pdf_input_from_py(data);
  // Opening a large or damaged file reads all of it: without the lock, and Ctrl-C stops it.
  Result<std::shared_ptr<PDFDocument>> doc = run_interruptible([&] {
    // A shared input gives its bytes away to the document; otherwise the document is built from a
    // span over bytes that input still owns.
    return input.shared ? PDFDocument::new_from_bytes_with_cache(std::move(input.bytes),
                                                                 options.password,
                                                                 cache_capacity(options.caching))
                        : PDFDocument::new_with_cache(input.bytes.span(), options.password,
                                                      cache_capacity(options.caching));
  });
  // The copy made for a writable buffer is not needed once the document holds its own.
  input.bytes = PdfBytes();
  if (!doc) raise_value_error(doc.error(), "Failed to parse PDF: ");
  return std::move(*doc);
}

std::shared_ptr<const PDFDocument> open_path_document(const std::string& path, const TextArgs& args) {
  return open_file_document(path, args.password, cache_capacity(args.caching));
}

}  // namespace quarnel::python
