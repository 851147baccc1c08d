// Tables of an opened document: every selected page in parallel on a pool made for the call, or
// one page on the calling thread. Each page runs under a caller-given geometry.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "api/extract_options.hpp"
#include "arena/page_arena.hpp"
#include "layout/params.hpp"
#include "interp/document_source.hpp"
#include "interp/page_input.hpp"
#include "document/page.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "table/table_settings.hpp"
#include "table/tables.hpp"

namespace quarnel {

// The tables of one page.
using PageTables = std::vector<TableTexts>;

// Whether the page paints any path with a straight or curved segment. Never fails (a probe
// stopped by the thread's cancel token answers false).
// Fonts come from `fonts` (a call's shared fonts) when given, else they are built for the page.
bool page_has_edges(const PDFPage& page, const DocumentContentSource& doc, bool caching,
                    bool debug_xobj = false, const FontFactory* fonts = nullptr);

// What the per-page table step of a call or stream shares between its pages.
struct TablePageJob {
  const DocumentContentSource& src;
  LAParams laparams;
  const TableSettings& settings;
  bool caching = true;
  bool debug_xobj = false;
  const FontFactory* fonts = nullptr;  // the call's shared fonts, if any
};

// The tables of one page as every multi-page road finds them: the probe for edges, the skip
// test of the settings' probe policy, then (unless skipped) the page collected into `arena`
// (reset first) and its tables found under `geometry`. A skipped page has no tables.
Result<PageTables> probe_and_find_tables(const PDFPage& page, std::size_t page_index,
                                         const TablePageJob& job, const PageGeometry& geometry,
                                         PageArena& arena);

// One entry per selected page, in page order (an empty list for a skipped page). Fails when the
// geometry count differs from the number of selected pages, or with the first page failure
// recorded (pages not yet started are then not started).
Result<std::vector<PageTables>> extract_tables_with_document_geometries(
    std::shared_ptr<const PDFDocument> doc, const ExtractOptions& options,
    const TableSettings& settings, const std::vector<PageGeometry>& geometries);

// Same for one page by index, on the calling thread, without the probe.
Result<PageTables> extract_tables_for_page_indexed(std::shared_ptr<const PDFDocument> doc,
                                                   std::size_t page_index,
                                                   const PageGeometry& geometry,
                                                   const ExtractOptions& options,
                                                   const TableSettings& settings);

// The pool size for a call; tests and benchmarks may fix it (0 restores the default).
void set_table_thread_count_for_testing(std::size_t threads);

}  // namespace quarnel
