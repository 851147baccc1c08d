// The text road: the selected pages of an open document, laid out in parallel on a worker pool
// private to the call, put back into page order and written as plain text, each page followed
// by a form feed.
//
// The document is shared read-only with the pool's threads for the duration of the call; the
// converter and its sink are touched only by the calling thread, after the pool has finished.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/extract_options.hpp"
#include "converter/text.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "layout/params.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// One result per collected page, in ascending page order; the page's LTPage or its error.
using PageResults = std::vector<std::pair<std::size_t, Result<LTPage>>>;

// Walks the selected pages on the calling thread and lays them out on a pool of up to
// default_thread_count() threads, each page as soon as the walk has built it. Fails with the
// walk's error when a selected page cannot be built, whatever pages were laid out meanwhile. A
// C++ exception thrown by a page job (memory exhaustion) stops the pool and is rethrown here,
// on the calling thread.
Result<PageResults> layout_text_pages(const std::shared_ptr<const PDFDocument>& doc,
                                      const std::optional<std::vector<std::size_t>>& page_numbers,
                                      std::size_t maxpages, bool caching, const LAParams& laparams,
                                      bool debug_xobj);

// Writes the text of the selected pages to `writer` (a byte sink, see byte_sink.hpp). The first
// failing page in page order ends the call with its error.
template <typename W>
Result<void> extract_text_to_fp_from_doc_inner(
    const std::shared_ptr<const PDFDocument>& doc, W writer,
    const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t maxpages,
    bool caching, const LAParams& laparams, bool debug_xobj = false) {
  TextConverter<W> converter(std::move(writer), "utf-8", 1, laparams, false);
  PageResults results =
      QUARNEL_TRY(layout_text_pages(doc, page_numbers, maxpages, caching, laparams, debug_xobj));
  for (auto& [index, page] : results) {
    if (!page) return fail(std::move(page.error()));
    converter.receive_layout(std::move(*page));
  }
  return {};
}

// The text of the selected pages as one UTF-8 string; no selected page gives "". A damaged file
// in which no page is found fails (check_pages_found), as layout_text_pages does.
Result<std::string> extract_text_with_document(const std::shared_ptr<const PDFDocument>& doc,
                                               ExtractOptions options);

// Where the first ill-formed UTF-8 sequence of `bytes` starts, described in words; nothing
// when the bytes are well-formed.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quarnel
