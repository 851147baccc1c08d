/*
 * Streams the tables of a document's selected pages by giving an ordered stream a per-page job and
 * turning its entries into items. Opening checks the geometry count, fixes the page order, then
 * moves document, settings and geometries into one shared block that the job's closure owns. Both
 * ways of reading pass through the same entry conversion.
 */
#include "api/table_stream.hpp"

#include <fmt/format.h>

#include "api/shared_fonts.hpp"
#include "api/worker_pool.hpp"
#include "document/page.hpp"
#include "document/page_index.hpp"
#include "interp/document_source.hpp"

namespace quarnel {

namespace {

// What the workers share, read-only, for the life of the stream; the fonts are built once for
// the stream, since every processed page is interpreted twice and pages share their fonts.
struct TableStreamShared {
  // The members are initialised in declaration order, which this list relies on: src reads the
  // member doc because d has already been moved from, and font_factory needs fonts built.
  TableStreamShared(std::shared_ptr<const PDFDocument> d, const ExtractOptions& options,
                    TableSettings s, std::vector<PageGeometry> g)
      : doc(std::move(d)),
        src(doc),
        settings(std::move(s)),
        geometries(std::move(g)),
        font_factory(fonts.factory()),
        job{src, effective_laparams(options.laparams), settings, options.caching,
            options.debug_xobj, &font_factory} {}

  std::shared_ptr<const PDFDocument> doc;
  DocumentContentSource src;
  TableSettings settings;
  std::vector<PageGeometry> geometries;
  SharedFonts fonts;
  FontFactory font_factory;
  // Refers to src, settings and font_factory of this same object, so it comes last and the struct
  // must stay where it was built; a copy's job would still point into the original.
  TablePageJob job;
};

}  // namespace

namespace {

std::optional<Result<TableStream::Item>> item_of(
    std::optional<OrderedStream<PageTables>::Entry> entry) {
  // An ended stream stays empty; a failed page passes on its error without its page index.
  if (!entry) return std::nullopt;
  if (!entry->second) return fail(std::move(entry->second.error()));
  return TableStream::Item{entry->first, std::move(*entry->second)};
}

}  // namespace

std::optional<Result<TableStream::Item>> TableStream::next() {
  return item_of(inner_.next_entry());
}

std::optional<std::optional<Result<TableStream::Item>>> TableStream::next_within(
    std::chrono::milliseconds timeout) {
  auto entry = inner_.next_entry_within(timeout);
  // Empty here means the timeout passed; the end of the stream is instead a filled outer optional
  // holding an empty inner one.
  if (!entry) return std::nullopt;
  return item_of(std::move(*entry));
}

Result<TableStream> extract_tables_stream_from_doc_with_geometries(
    std::shared_ptr<const PDFDocument> doc, const ExtractOptions& options,
    const TableSettings& settings, std::vector<PageGeometry> geometries) {
  const std::size_t n = QUARNEL_TRY(doc->page_index(current_cancel_token()))->len();
  if (geometries.size() != n) {
    return fail(PdfError::decode_error(
        fmt::format("geometry count mismatch: expected {}, got {}", n, geometries.size())));
  }
  std::vector<std::size_t> order = QUARNEL_TRY(build_page_order(*doc, options));
  auto shared = std::make_shared<const TableStreamShared>(std::move(doc), options, settings,
                                                          std::move(geometries));
  // The job keeps the document, settings and geometries alive for the workers.
  OrderedStream<PageTables>::Job job = [shared](PageArena& arena,
                                                std::size_t idx) -> Result<PageTables> {
    std::shared_ptr<const PDFPage> page = QUARNEL_TRY(shared->doc->get_page_cached(idx));
    // idx is the document page index, not the position in the selection: page 5 reads
    // geometries[5] even when it is the only page selected.
    return probe_and_find_tables(*page, idx, shared->job, shared->geometries[idx], arena);
  };
  auto inner = QUARNEL_TRY(
      OrderedStream<PageTables>::start(std::move(order), default_thread_count(), std::move(job)));
  return TableStream(std::move(inner));
}

}  // namespace quarnel
