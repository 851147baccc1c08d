// One page through the interpreter into a layout device: the unit of work every extraction
// driver hands to its workers.
//
// Thread-safety: the page source (and the document behind it) is shared read-only by all
// workers; everything else a job touches (arena, resource manager, interpreter, device) belongs
// to the job's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "arena/arena_page.hpp"
#include "arena/page_arena.hpp"
#include "layout/device/layout_analyzer.hpp"
#include "document/page.hpp"
#include "error/pdf_error.hpp"
#include "interp/document_source.hpp"
#include "interp/page_input.hpp"
#include "interp/resource_manager.hpp"
#include "layout/params.hpp"
#include "layout/text_layout.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// Lays out one page with `aggregator`. Damaged content never fails: the interpreter skips what
// it cannot read and always ends the page. Fonts come from `fonts` (a call's shared fonts)
// when given, else they are built for this page.
Result<LTPage> process_page(const PDFPage& page, PDFPageAggregator& aggregator,
                            PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                            bool debug_xobj, const FontFactory* fonts = nullptr);

// The same with a table collector, yielding the page in its compact arena form.
Result<ArenaPage> process_page_arena(const PDFPage& page, PDFTableCollector& collector,
                                     PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                                     bool debug_xobj, const FontFactory* fonts = nullptr);

// The same over a page whose content is already decoded (a page interpreted more than once).
Result<ArenaPage> process_content_arena(const ContentPage& content, PDFTableCollector& collector,
                                        PDFResourceManager& rsrcmgr,
                                        const DocumentContentSource& doc, bool debug_xobj,
                                        const FontFactory* fonts = nullptr);

// The text road's job for one collected page: resets the task's arena, then lays the page out
// with a fresh resource manager and an aggregator numbering the page index + 1.
struct TextPageJob {
  const DocumentContentSource& doc;
  LAParams laparams;
  bool caching = true;
  bool debug_xobj = false;
  const FontFactory* fonts = nullptr;  // the call's shared fonts, if any

  std::pair<std::size_t, Result<LTPage>> operator()(PageArena& arena, std::size_t index,
                                                    const PDFPage& page) const;
};

// The text road's job for one collected page when only its plain text is wanted: the page is
// recorded in the task's arena, laid out in `layout` (kept from page to page) without layout
// objects, and written as the text converter writes it.
struct TextRenderJob {
  const DocumentContentSource& doc;
  LAParams laparams;
  bool caching = true;
  bool debug_xobj = false;
  const FontFactory* fonts = nullptr;  // the call's shared fonts, if any

  Result<std::string> operator()(PageArena& arena, TextLayout& layout, std::size_t index,
                                 const PDFPage& page) const;
};

}  // namespace quarnel
