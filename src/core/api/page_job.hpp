// One page through the interpreter into a layout device: the unit of work every extraction
// driver hands to its workers.
//
// Thread-safety: the page source (and the document behind it) is shared read-only by all
// workers; everything else a job touches (arena, resource manager, interpreter, device) belongs
// to the job's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "arena/arena_page.hpp"
#include "arena/page_arena.hpp"
#include "layout/device/layout_analyzer.hpp"
#include "document/page.hpp"
#include "error/pdf_error.hpp"
#include "interp/document_source.hpp"
#include "interp/resource_manager.hpp"
#include "layout/params.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// Lays out one page with `aggregator`. Damaged content never fails: the interpreter skips what
// it cannot read and always ends the page.
Result<LTPage> process_page(PDFPage page, PDFPageAggregator& aggregator,
                            PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                            bool debug_xobj);

// The same with a table collector, yielding the page in its compact arena form.
Result<ArenaPage> process_page_arena(PDFPage page, PDFTableCollector& collector,
                                     PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                                     bool debug_xobj);

// The text road's job for one collected page: resets the task's arena, then lays the page out
// with a fresh resource manager and an aggregator numbering the page index + 1.
struct TextPageJob {
  const DocumentContentSource& doc;
  LAParams laparams;
  bool caching = true;
  bool debug_xobj = false;

  std::pair<std::size_t, Result<LTPage>> operator()(PageArena& arena, std::size_t index,
                                                    PDFPage page) const;
};

}  // namespace quarnel
