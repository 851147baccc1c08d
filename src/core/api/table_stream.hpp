// TableStream: the tables of the selected pages of an open document, yielded page by page in
// page order, each as soon as that page and every page before it are done. Built like the page
// stream (ordered_stream.hpp: one detached background thread running a private pool, a bounded
// channel, early results kept aside); each worker runs the per-page table step of the batch
// road (table_extract.hpp) with one arena of its own, reset per page.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "api/extract_options.hpp"
#include "api/ordered_stream.hpp"
#include "api/table_extract.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "table/table_settings.hpp"
#include "table/tables.hpp"

namespace quarnel {

class TableStream {
 public:
  // (page index, the page's tables): a skipped page has none.
  using Item = std::pair<std::size_t, PageTables>;

  explicit TableStream(OrderedStream<PageTables> inner) : inner_(std::move(inner)) {}

  // Blocks until the next selected page in order is done. Nothing at the end, after an error
  // has been yielded, or when the workers ended early. Dropping the stream stops the workers
  // before their next page.
  std::optional<Result<Item>> next();
  // As next, but gives up after `timeout` without a result (the outer optional is empty) and
  // may be called again: nothing is lost.
  std::optional<std::optional<Result<Item>>> next_within(std::chrono::milliseconds timeout);

  std::size_t len() const { return inner_.len(); }

 private:
  OrderedStream<PageTables> inner_;
};

// Geometries are indexed by document page index, one per entry of the page index, whatever
// the selection; another count fails with "geometry count mismatch: expected {}, got {}".
Result<TableStream> extract_tables_stream_from_doc_with_geometries(
    std::shared_ptr<const PDFDocument> doc, const ExtractOptions& options,
    const TableSettings& settings, std::vector<PageGeometry> geometries);

}  // namespace quarnel
