/*
 * Runs one page through the interpreter into a device, then turns what the device holds into a
 * Result. Both run_interpreter overloads meet in the one that takes decoded content, and the
 * process functions read the device only after that run has succeeded. The two job structs supply
 * the state for each page: they reset the arena, build a resource manager and a device on top of
 * it, and hand these down. Nothing from the arena's previous page may still be in use when a job
 * starts.
 */
#include "api/page_job.hpp"

#include "converter/text.hpp"
#include "layout/device/page_interpreters.hpp"
#include "interp/font_factory.hpp"
#include "utils/cancel.hpp"

namespace quarnel {

namespace {

// "Cancelled" when the call's cancel token stopped the page part-way (the device then holds no
// page).
template <typename Device>
Result<void> run_interpreter(const ContentPage& content, Device& device,
                             PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                             bool debug_xobj, const FontFactory* fonts) {
  // What the page takes stays held until the call's next page has ended.
  PageHold hold(doc.last_page());
  InterpreterOptions options;
  options.debug_xobj = debug_xobj;
  // The factory is copied into the options, which the interpreter then takes over; a null pointer
  // selects the document font factory instead.
  options.font_factory = fonts ? *fonts : document_font_factory();
  PDFPageInterpreter<Device> interpreter(rsrcmgr, device, std::move(options));
  interpreter.process_page(content, &doc);
  // process_page's outcome is not returned here, so cancellation has to be asked for afterwards.
  // Reporting it now keeps callers from mistaking a stopped page for a device that produced no
  // result.
  if (interpreter.cancelled()) return fail(cancelled_error());
  return {};
}

// Decodes the page and forwards to the overload above. The temporary content lives until that call
// returns, so the interpreter can refer to it throughout the run.
template <typename Device>
Result<void> run_interpreter(const PDFPage& page, Device& device, PDFResourceManager& rsrcmgr,
                             const DocumentContentSource& doc, bool debug_xobj,
                             const FontFactory* fonts) {
  // Pages are built without their content; it is decoded here, on the worker.
  return run_interpreter(content_page_from(page, &doc.document()), device, rsrcmgr, doc,
                         debug_xobj, fonts);
}

}  // namespace

Result<LTPage> process_page(const PDFPage& page, PDFPageAggregator& aggregator,
                            PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                            bool debug_xobj, const FontFactory* fonts) {
  QUARNEL_TRY_VOID(run_interpreter(page, aggregator, rsrcmgr, doc, debug_xobj, fonts));
  if (!aggregator.result) return fail(PdfError::decode_error("page aggregator produced no result"));
  // Moves the page out of the aggregator, whose result should not be read again before another
  // page has been run.
  return std::move(*aggregator.result);
}

Result<ArenaPage> process_page_arena(const PDFPage& page, PDFTableCollector& collector,
                                     PDFResourceManager& rsrcmgr, const DocumentContentSource& doc,
                                     bool debug_xobj, const FontFactory* fonts) {
  // Pages are built without their content; it is decoded here, on the worker.
  return process_content_arena(content_page_from(page, &doc.document()), collector, rsrcmgr, doc,
                               debug_xobj, fonts);
}

Result<ArenaPage> process_content_arena(const ContentPage& content, PDFTableCollector& collector,
                                        PDFResourceManager& rsrcmgr,
                                        const DocumentContentSource& doc, bool debug_xobj,
                                        const FontFactory* fonts) {
  QUARNEL_TRY_VOID(run_interpreter(content, collector, rsrcmgr, doc, debug_xobj, fonts));
  // Taking the result comes after the run's error check, so an empty result at this point means
  // the run ended uncancelled yet recorded no page.
  auto result = collector.take_result();
  if (!result) return fail(PdfError::decode_error("table collector produced no result"));
  return std::move(*result);
}

// The index is returned beside the result, on failure too, so a caller can match each outcome to
// its page whatever order the jobs finish in.
std::pair<std::size_t, Result<LTPage>> TextPageJob::operator()(PageArena& arena,
                                                               std::size_t index,
                                                               const PDFPage& page) const {
  // Must come before the aggregator is built, since that device works in this arena.
  arena.reset();
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  // Indexes count from zero and page numbers from one: index 0 becomes page 1, index 4 becomes
  // page 5.
  PDFPageAggregator aggregator(laparams, static_cast<std::int32_t>(index + 1), arena);
  return {index, process_page(page, aggregator, rsrcmgr, doc, debug_xobj, fonts)};
}

Result<std::string> TextRenderJob::operator()(PageArena& arena, TextLayout& layout,
                                              std::size_t index, const PDFPage& page) const {
  arena.reset();
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching);
  PDFTableCollector collector(laparams, static_cast<std::int32_t>(index + 1), arena);
  Result<ArenaPage> recorded = process_page_arena(page, collector, rsrcmgr, doc,
                                                  debug_xobj, fonts);
  // Otherwise the only failure: no page was recorded. It is reported as the layout-object road
  // does.
  if (!recorded && recorded.error().is_cancelled()) return fail(std::move(recorded.error()));
  if (!recorded) return fail(PdfError::decode_error("page aggregator produced no result"));
  // The recorded page is in arena form, so layout has to happen before the next reset of this
  // arena.
  layout.lay_out(*recorded, arena, laparams);
  ByteBuffer buffer;
  // The converter writes through a pointer to the buffer, which is therefore declared first and
  // outlives it.
  TextConverter<ByteBuffer*> converter(&buffer, "utf-8", 1, laparams, false);
  converter.receive_layout(layout);
  return buffer.take();
}

}  // namespace quarnel
