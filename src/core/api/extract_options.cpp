/*
 * Turns a caller's page selection into work, by two routes. One lists page numbers from the
 * document's page index; the other walks the page tree and hands over each selected page as soon
 * as it is built, which collect_pages gathers into a vector. Both use the same membership test and
 * count only selected pages towards `maxpages`. Both read the calling thread's cancel token, so it
 * must be current before the call. Neither checks for a damaged file without pages, so
 * check_pages_found is a separate step for the caller.
 */
#include "api/extract_options.hpp"

#include <algorithm>
#include <cstdint>

#include "utils/cancel.hpp"
#include "document/page_index.hpp"

namespace quarnel {

namespace {

// A linear membership test: selections are short, and the order of `page_numbers` must not
// matter.
bool selected(const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t i) {
  // An absent selection accepts every page, an empty one accepts none.
  return !page_numbers ||
         std::find(page_numbers->begin(), page_numbers->end(), i) != page_numbers->end();
}

}  // namespace

Result<void> check_pages_found(const PDFDocument& doc) {
  if (doc.damaged_without_pages()) return fail(PdfError::damaged_no_pages());
  return {};
}

// Looping over the pages rather than the selection gives ascending order, drops duplicates and
// ignores numbers past the end: with n = 5 and {3, 1, 3, 9} the result is {1, 3}, or {1} when
// `maxpages` is 1.
std::vector<std::size_t> build_page_order(std::size_t n,
                                          const std::optional<std::vector<std::size_t>>& page_numbers,
                                          std::size_t maxpages) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < n; ++i) {
    if (!selected(page_numbers, i)) continue;
    if (maxpages > 0 && order.size() >= maxpages) break;
    order.push_back(i);
  }
  return order;
}

Result<std::vector<std::size_t>> build_page_order(const PDFDocument& doc,
                                                  const ExtractOptions& options) {
  const PageIndex* index = QUARNEL_TRY(doc.page_index(current_cancel_token()));
  return build_page_order(index->len(), options.page_numbers, options.maxpages);
}

Result<void> for_each_collected_page(
    const PDFDocument& doc, const std::optional<std::vector<std::size_t>>& page_numbers,
    std::size_t maxpages, const std::function<void(std::size_t, PDFPage)>& take) {
  // Nothing can be selected: do not even walk the tree.
  if (page_numbers && page_numbers->empty()) return {};
  // Past the largest selected number nothing more can be selected, so the walk may stop there
  // without building the remaining pages.
  std::size_t last = SIZE_MAX;
  // The early return for an empty selection keeps this dereference valid. For {7, 2} the walk goes
  // no further than position 7.
  if (page_numbers) last = *std::max_element(page_numbers->begin(), page_numbers->end());
  auto walk = PDFPage::create_pages(doc, current_cancel_token());
  std::size_t taken = 0;
  // `number` counts every item of the walk, failed and unselected ones included, so it stays the
  // page's position in the document.
  for (std::size_t number = 0; number <= last; ++number) {
    // Tested before next(), so that reaching the limit does not build one more page.
    if (maxpages > 0 && taken >= maxpages) break;
    std::optional<Result<PDFPage>> item = walk.next();
    if (!item) break;
    // Cancellation is tested before the selection; otherwise a cancelled item at an unselected
    // position would be skipped like an ordinary page error.
    if (!*item && item->error().is_cancelled()) return fail(std::move(item->error()));
    if (!selected(page_numbers, number)) continue;
    if (!*item) return fail(std::move(item->error()));
    // Pages handed over here stay with `take` even if a later page fails, so a caller may have
    // worked on some of them when the error arrives.
    take(number, std::move(**item));
    ++taken;
  }
  return {};
}

Result<CollectedPages> collect_pages(const PDFDocument& doc,
                                     const std::optional<std::vector<std::size_t>>& page_numbers,
                                     std::size_t maxpages) {
  CollectedPages pages;
  // On an error the pages gathered so far are dropped and only the error is returned.
  QUARNEL_TRY_VOID(for_each_collected_page(doc, page_numbers, maxpages,
                                      [&pages](std::size_t number, PDFPage page) {
                                        pages.emplace_back(number, std::move(page));
                                      }));
  return pages;
}

}  // namespace quarnel
