// The page road with image export: the selected pages of an open document laid out one after
// another on the calling thread, every image they show written as a file into one directory by
// one ImageWriter that numbers the files across all pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/extract_options.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "image/image_writer.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// Creates the directory (and its parents), then lays the pages out. A damaged file in which no
// page is found fails before the directory is made (check_pages_found). A selected page that cannot
// be built ends the call with its error (files already written stay); so does a file that could
// not be written (an image that cannot be decoded is skipped, the page laid out all the same).
Result<std::vector<LTPage>> extract_pages_with_images_with_document(
    const std::shared_ptr<const PDFDocument>& doc, const ExtractOptions& options,
    const std::string& output_dir);

Result<std::vector<LTPage>> extract_pages_with_images_with_writer(
    const std::shared_ptr<const PDFDocument>& doc, const ExtractOptions& options,
    const std::shared_ptr<ImageWriter>& image_writer);

}  // namespace quarnel
