#include "api/table_extract.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "utils/cancel.hpp"
#include "api/page_job.hpp"
#include "api/shared_fonts.hpp"
#include "api/worker_pool.hpp"
#include "interp/font_factory.hpp"
#include "interp/device.hpp"
#include "interp/interpreter.hpp"
#include "table/table_finder.hpp"
#include "table/table_input.hpp"

namespace quarnel {
namespace {

std::atomic<std::size_t> g_thread_override{0};

InterpreterOptions interpreter_options(bool debug_xobj, const FontFactory* fonts) {
  InterpreterOptions o;
  o.debug_xobj = debug_xobj;
  o.font_factory = fonts ? *fonts : document_font_factory();
  return o;
}

// Collects one page into `arena` (reset first) and finds its tables.
Result<PageTables> tables_of_page(const ContentPage& content, std::size_t page_index,
                                  const DocumentContentSource& src, const LAParams& laparams,
                                  bool caching, bool debug_xobj, const PageGeometry& geometry,
                                  const TableSettings& settings, const FontFactory* fonts,
                                  PageArena& arena) {
  arena.reset();
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFTableCollector collector(laparams, static_cast<std::int32_t>(page_index + 1), arena);
  auto arena_page = process_content_arena(content, collector, rsrcmgr, src, debug_xobj, fonts);
  if (!arena_page) return std::unexpected(arena_page.error());
  TableInputs in = collect_table_objects_from_arena(*arena_page, geometry);
  return extract_tables_from_objects(std::move(in.chars), std::move(in.edges), geometry, settings,
                                     arena);
}

}  // namespace

void set_table_thread_count_for_testing(std::size_t threads) {
  g_thread_override.store(threads);
}

namespace {

// "Cancelled" when the call's cancel token stopped the probe before the page's end.
Result<bool> content_has_edges(const ContentPage& content, const DocumentContentSource& doc,
                               bool caching, bool debug_xobj, const FontFactory* fonts) {
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFEdgeProbe probe;
  {
    PDFPageInterpreter<PDFEdgeProbe> interp(rsrcmgr, probe, interpreter_options(debug_xobj, fonts));
    interp.process_page(content, &doc);
    if (interp.cancelled()) return fail(cancelled_error());
  }
  return probe.has_edges;
}

}  // namespace

bool page_has_edges(const PDFPage& page, const DocumentContentSource& doc, bool caching,
                    bool debug_xobj, const FontFactory* fonts) {
  return content_has_edges(content_page_from(page, &doc.document()), doc, caching, debug_xobj,
                           fonts)
      .value_or(false);
}

Result<PageTables> probe_and_find_tables(const PDFPage& page, std::size_t page_index,
                                         const TablePageJob& job, const PageGeometry& geometry,
                                         PageArena& arena) {
  // Decoded once for both runs: a page's content can be hundreds of megabytes to inflate.
  const ContentPage content = content_page_from(page, &job.src.document());
  // The fonts the probe takes stay held until the collection has taken them again: the call
  // keeps only what its pages hold (and a few recent), so they would be built twice otherwise.
  PageFonts fonts(job.fonts);
  // Both runs take their values into one hold, the page's.
  PageHold hold(job.src.last_page());
  const bool has_edges = QUARNEL_TRY(
      content_has_edges(content, job.src, job.caching, job.debug_xobj, fonts.factory()));
  if (should_skip_tables(job.settings, has_edges)) return PageTables{};
  return tables_of_page(content, page_index, job.src, job.laparams, job.caching, job.debug_xobj,
                        geometry, job.settings, fonts.factory(), arena);
}

Result<std::vector<PageTables>> extract_tables_with_document_geometries(
    std::shared_ptr<const PDFDocument> doc, const ExtractOptions& options,
    const TableSettings& settings, const std::vector<PageGeometry>& geometries) {
  const LAParams laparams = effective_laparams(options.laparams);
  const std::vector<std::size_t> order = QUARNEL_TRY(build_page_order(*doc, options));
  if (geometries.size() != order.size()) {
    return std::unexpected(PdfError::decode_error(fmt::format(
        "geometry count mismatch: expected {}, got {}", order.size(), geometries.size())));
  }
  const std::size_t override_threads = g_thread_override.load();
  WorkerPool pool(override_threads != 0 ? override_threads : default_thread_count());
  const DocumentContentSource src(doc);
  // Fonts are built once while in use: each page is interpreted twice (the probe for edges, then
  // the collection), and pages share most of their fonts.
  SharedFonts fonts;
  const FontFactory font_factory = fonts.factory();
  const TablePageJob job{src, laparams, settings, options.caching, options.debug_xobj,
                         &font_factory};

  std::vector<std::optional<PageTables>> results(order.size());
  std::atomic<bool> stop{false};
  std::mutex error_mu;
  std::optional<PdfError> first_error;
  std::exception_ptr out_of_memory;
  auto fail = [&](PdfError e) {
    std::lock_guard lock(error_mu);
    if (!first_error) first_error = std::move(e);
    stop.store(true);
  };
  const CancelToken* cancel = current_cancel_token();
  auto table_job = [&](std::size_t pos) {
    if (cancel_requested(cancel)) return fail(cancelled_error());
    const std::size_t index = order[pos];
    auto page = PDFPage::get_page_by_index(*doc, index);
    if (!page) return fail(page.error());
    // A fresh arena per page: the pool's tasks are pages, not worker loops.
    PageArena arena = PageArena::create();
    auto tables = probe_and_find_tables(*page, index, job, geometries[pos], arena);
    if (!tables) return fail(tables.error());
    results[pos] = std::move(*tables);
  };
  try {
    pool.parallel_for(
        order.size(), [] { return 0; },
        [&](int&, std::size_t pos) {
          // A helper's page stops part-way too once the call is cancelled (only the calling
          // thread, whose token it is, polls it).
          std::optional<ScopedCancelToken> on_helper;
          if (cancel != nullptr) on_helper.emplace(*cancel);
          // An exception must not leave a worker thread (that would end the process).
          try {
            table_job(pos);
          } catch (const std::bad_alloc&) {
            // Memory ran out: rethrown on the calling thread below, as the text road does, so
            // that the caller reports exhaustion rather than a decode error.
            {
              std::lock_guard lock(error_mu);
              if (!out_of_memory) out_of_memory = std::current_exception();
            }
            stop.store(true);
          } catch (const std::exception& e) {
            fail(PdfError::decode_error(e.what()));
          }
        },
        &stop);
  } catch (const std::system_error& e) {
    return std::unexpected(PdfError::decode_error(e.what()));
  }
  if (out_of_memory) std::rethrow_exception(out_of_memory);
  if (first_error) return std::unexpected(std::move(*first_error));
  // Pages left unprocessed: the process is ending.
  if (detail::process_ending()) return std::unexpected(cancelled_error());
  std::vector<PageTables> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(r ? std::move(*r) : PageTables{});
  return out;
}

Result<PageTables> extract_tables_for_page_indexed(std::shared_ptr<const PDFDocument> doc,
                                                   std::size_t page_index,
                                                   const PageGeometry& geometry,
                                                   const ExtractOptions& options,
                                                   const TableSettings& settings) {
  const LAParams laparams = effective_laparams(options.laparams);
  auto page = PDFPage::get_page_by_index(*doc, page_index);
  if (!page) return std::unexpected(page.error());
  const DocumentContentSource src(doc);
  SharedFonts fonts;
  const FontFactory font_factory = fonts.factory();
  PageArena arena = PageArena::create();
  return tables_of_page(content_page_from(*page, &src.document()), page_index, src, laparams,
                        options.caching, options.debug_xobj, geometry, settings, &font_factory,
                        arena);
}

}  // namespace quarnel
