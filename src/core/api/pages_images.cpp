#include "api/pages_images.hpp"

#include <algorithm>

#include "utils/cancel.hpp"
#include "api/page_job.hpp"
#include "api/release_later.hpp"
#include "api/shared_fonts.hpp"
#include "arena/page_arena.hpp"
#include "interp/document_source.hpp"
#include "interp/resource_manager.hpp"
#include "layout/device/layout_analyzer.hpp"

namespace quarnel {

Result<std::vector<LTPage>> extract_pages_with_images_with_document(
    const std::shared_ptr<const PDFDocument>& doc, const ExtractOptions& options,
    const std::string& output_dir) {
  // Refused before the directory is made, as a file that does not open is.
  QUARNEL_TRY_VOID(check_pages_found(*doc));
  ImageWriter writer = QUARNEL_TRY(ImageWriter::create(output_dir));
  auto shared = std::make_shared<ImageWriter>(std::move(writer));
  return extract_pages_with_images_with_writer(doc, options, shared);
}

Result<std::vector<LTPage>> extract_pages_with_images_with_writer(
    const std::shared_ptr<const PDFDocument>& doc, const ExtractOptions& options,
    const std::shared_ptr<ImageWriter>& image_writer) {
  QUARNEL_TRY_VOID(check_pages_found(*doc));
  // Images name their JBIG2Globals (and sometimes their decode parameters) by reference.
  const PDFDocument* raw = doc.get();
  image_writer->set_resolver(
      [raw](const PDFObjRef& ref) -> std::shared_ptr<const PDFObject> {
        auto r = raw->getobj_shared(ref.objid);
        return r ? *r : nullptr;
      },
      &doc->layer_cache<ColorCaches>());
  image_writer->reset_padding_budget();
  image_writer->set_output_budget(doc->len());
  const LAParams laparams = effective_laparams(options.laparams);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(options.caching);
  PageArena arena;
  DocumentContentSource source(doc);
  // Fonts shared with the next pages while in use (and a few recent), as on the other roads.
  SharedFonts fonts;
  const FontFactory font_factory = fonts.factory();
  std::vector<LTPage> pages;
  const auto& selection = options.page_numbers;
  if (selection && selection->empty()) return pages;
  std::size_t last = SIZE_MAX;
  if (selection) last = *std::max_element(selection->begin(), selection->end());
  const CancelToken* cancel = current_cancel_token();
  auto walk = PDFPage::create_pages(*doc, cancel);
  // Stopped, the pages made so far go at once; freeing them is not the caller's wait.
  auto cancelled = [&pages] {
    release_later(std::move(pages));
    return fail(cancelled_error());
  };
  for (std::size_t number = 0; number <= last; ++number) {
    if (cancel_requested(cancel)) return cancelled();
    if (options.maxpages > 0 && pages.size() >= options.maxpages) break;
    std::optional<Result<PDFPage>> item = walk.next();
    if (!item) break;
    if (!*item && item->error().is_cancelled()) return cancelled();
    if (selection && std::find(selection->begin(), selection->end(), number) == selection->end())
      continue;
    if (!*item) return fail(std::move(item->error()));
    arena.reset();
    PDFPageAggregator aggregator(laparams, static_cast<std::int32_t>(number + 1), image_writer, arena);
    Result<LTPage> done = process_page(std::move(**item), aggregator, rsrcmgr, source,
                                       options.debug_xobj, &font_factory);
    if (!done && done.error().is_cancelled()) return cancelled();
    LTPage page = QUARNEL_TRY(std::move(done));
    // The devices drop export results; a file that could not be written still ends the call.
    if (auto err = image_writer->take_write_error()) return fail(std::move(*err));
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace quarnel
