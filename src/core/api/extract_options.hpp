// What an extraction call works on: the options of one call, the pages it selects and the
// layout parameters it runs with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "layout/params.hpp"

namespace quarnel {

struct ExtractOptions {
  std::string password;
  // 0-based page indexes to process; absent means every page. Order and duplicates do not
  // matter; indexes past the last page are ignored.
  std::optional<std::vector<std::size_t>> page_numbers;
  std::size_t maxpages = 0;  // largest number of pages to process; 0: no limit
  bool caching = true;
  std::optional<LAParams> laparams;
  // Write the form-XObject trace to standard error. The caller that starts the work reads
  // QUARNEL_DEBUG_XOBJ once, on its own thread, and sets this; workers never read the
  // environment, which Python code may be changing meanwhile.
  bool debug_xobj = false;
};

// The layout parameters every driver runs with when the caller gives none.
inline LAParams default_laparams() { return LAParams{}; }
inline LAParams effective_laparams(const std::optional<LAParams>& given) {
  return given ? *given : default_laparams();
}

// Object-cache capacity of a document opened for an extraction.
inline std::size_t cache_capacity(bool caching) {
  return caching ? PDFDocument::kDefaultObjectCacheCapacity : 0;
}

// What every page road checks before it selects pages: a damaged file in which no page is found
// (PDFDocument::damaged_without_pages) fails with PdfError::damaged_no_pages, whatever the
// selection, rather than read as an empty document.
Result<void> check_pages_found(const PDFDocument& doc);

// Strictly ascending 0-based indexes into the document's page index: the pages `page_numbers`
// selects (all when absent), at most `maxpages` of them (no limit when 0). Building the index
// stops with "cancelled" once the calling thread's cancel token is set.
Result<std::vector<std::size_t>> build_page_order(const PDFDocument& doc,
                                                  const ExtractOptions& options);
// The same selection over `n` pages.
std::vector<std::size_t> build_page_order(std::size_t n,
                                          const std::optional<std::vector<std::size_t>>& page_numbers,
                                          std::size_t maxpages);

// Pages collected by walking the page tree in document order, each with its position in the
// walk. Items that are not selected are dropped unseen, errors included; the walk stops once
// `maxpages` pages are collected, so no later page is built. A selected page that cannot be
// built ends the collection with its error; the calling thread's cancel token ends it as
// "cancelled".
using CollectedPages = std::vector<std::pair<std::size_t, PDFPage>>;
Result<CollectedPages> collect_pages(const PDFDocument& doc,
                                     const std::optional<std::vector<std::size_t>>& page_numbers,
                                     std::size_t maxpages);

// The same collection handed over page by page as it is built, to `take(position, page)`, so
// that the pages can be worked on while the walk goes on.
Result<void> for_each_collected_page(
    const PDFDocument& doc, const std::optional<std::vector<std::size_t>>& page_numbers,
    std::size_t maxpages, const std::function<void(std::size_t, PDFPage)>& take);

}  // namespace quarnel
