// extract_pages_with_images and extract_pages_with_images_from_path: the pages laid out one after
// another on one thread with the interpreter lock released, their images written into a folder.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/pages_images.hpp"
#include "binding.hpp"
#include "fs_names.hpp"
#include "interruptible.hpp"
#include "extract_args.hpp"
#include "layout_types.hpp"
#include "page_functions.hpp"
#include "signature.hpp"

namespace quarnel::python {

namespace {

// CPython takes the text before the `--` line as the function's text signature and the rest as its
// docstring. The defaults named here are written a second time in the Signature at registration,
// so a change to one needs the same change to the other.
constexpr const char* kWithImagesDoc =
    "extract_pages_with_images(data, output_dir, password=\"\", page_numbers=None, maxpages=0, "
    "caching=True, laparams=None)\n--\n\nExtract pages (layout) from PDF bytes while exporting "
    "images.";
constexpr const char* kWithImagesFromPathDoc =
    "extract_pages_with_images_from_path(path, output_dir, password=\"\", page_numbers=None, "
    "maxpages=0, caching=True, laparams=None)\n--\n\nExtract pages (layout) from a PDF file path "
    "while exporting images.";

// The lambda holds its three inputs by reference, so they must outlive run_interruptible. Taking
// `doc` by value gives this call its own reference for that time.
py::list run_with_images(std::shared_ptr<const PDFDocument> doc, const ExtractOptions& options,
                         const std::string& output_dir) {
  Result<std::vector<LTPage>> pages = run_interruptible(
      [&] { return extract_pages_with_images_with_document(doc, options, output_dir); });
  // Both callers move their pointer in, so this drops the call's own reference before any Python
  // object is built. If it was the last one, the document is freed before the page list takes up
  // memory.
  doc.reset();
  // Must come before the dereference below, which needs a result that holds pages.
  if (!pages) raise_value_error(pages.error(), "Failed to extract pages: ");
  return make_py_page_list(std::move(*pages));
}

py::list with_images(py::handle data, py::handle output_dir, py::handle password,
                     py::handle page_numbers, py::handle maxpages, py::handle caching,
                     py::handle laparams) {
  return guard_internal([&] {
    // Read first, so a bad output_dir is reported ahead of a bad password, page_numbers or other
    // later argument.
    const std::string dir = arg_path(output_dir, "output_dir");
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    ExtractOptions options = args.options();
    // Opening from bytes takes the finished options, so they are built before it.
    std::shared_ptr<const PDFDocument> doc = open_bytes_document(data, options);
    return run_with_images(std::move(doc), options, dir);
  });
}

py::list with_images_from_path(py::handle path_obj, py::handle output_dir, py::handle password,
                               py::handle page_numbers, py::handle maxpages, py::handle caching,
                               py::handle laparams) {
  return guard_internal([&] {
    const std::string path = arg_path(path_obj, "path");
    const std::string dir = arg_path(output_dir, "output_dir");
    TextArgs args(password, page_numbers, maxpages, caching, laparams);
    // Opening from a path takes the raw arguments instead, and the options are built afterwards.
    // An error in opening the file therefore comes ahead of one raised by args.options().
    std::shared_ptr<const PDFDocument> doc = open_path_document(path, args);
    ExtractOptions options = args.options();
    return run_with_images(std::move(doc), options, dir);
  });
}

}  // namespace

void register_page_image_functions(py::module_& m) {
  def_function(m, "extract_pages_with_images",
               Signature("extract_pages_with_images",
                         {"data", "output_dir", {"password", py::str("")},
                          {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                          {"caching", py::bool_(true)}, {"laparams", py::none()}}),
               kWithImagesDoc, [](const Args& a) {
                 // The indexes follow the order of the names in the Signature above, so a[2] is
                 // password and a[6] is laparams. Adding or moving a parameter means renumbering
                 // them.
                 return with_images(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
               });
  def_function(m, "extract_pages_with_images_from_path",
               Signature("extract_pages_with_images_from_path",
                         {"path", "output_dir", {"password", py::str("")},
                          {"page_numbers", py::none()}, {"maxpages", py::int_(0)},
                          {"caching", py::bool_(true)}, {"laparams", py::none()}}),
               kWithImagesFromPathDoc, [](const Args& a) {
                 return with_images_from_path(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
               });
}

}  // namespace quarnel::python
