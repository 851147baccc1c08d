#include "api/text_extract.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <new>

#include "api/cancel.hpp"
#include "api/page_job.hpp"
#include "api/shared_fonts.hpp"
#include "api/worker_pool.hpp"
#include "arena/page_arena.hpp"
#include "utils/text.hpp"

namespace quarnel {

namespace {

thread_local bool tls_ready = false;

// The thread-local storage of this library and of the C++ runtime (which holds the state of
// exceptions in flight) is allocated on a thread's first use of it, and the C library ends the
// process when that allocation fails. A worker therefore touches both as it starts, before any
// page has taken memory, so that a std::bad_alloc later can be thrown and reported.
void prepare_worker_thread() {
  if (tls_ready) return;
  // The result is used so that the call (declared pure) is not dropped.
  tls_ready = std::uncaught_exceptions() >= 0;
}

// What a worker keeps from page to page.
struct WorkerState {
  PageArena arena;
  TextLayout layout;
};

// Collects the selected pages on the calling thread and runs `work(state, index, page)` for
// each on a private pool, still on the worker. One result per collected page, in ascending page
// order.
template <typename Out, typename Work>
Result<std::vector<std::pair<std::size_t, Result<Out>>>> run_page_jobs(
    const std::shared_ptr<const PDFDocument>& doc,
    const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t maxpages,
    Work work) {
  const CancelToken* cancel = current_cancel_token();
  WorkerPool pool(default_thread_count());
  CollectedPages pages = QUARNEL_TRY(collect_pages(*doc, page_numbers, maxpages));
  const std::size_t n = pages.size();
  std::vector<std::pair<std::size_t, Result<Out>>> results;
  if (n == 0) return results;

  // Each slot is written by exactly one worker; the slots keep the collection's order, which
  // is ascending page order, so no sort is needed afterwards.
  std::vector<std::optional<Result<Out>>> slots(n);
  std::vector<std::exception_ptr> failures(n);
  std::atomic<bool> stop{false};
  pool.parallel_for(
      n,
      []() -> std::unique_ptr<WorkerState> {
        prepare_worker_thread();
        // The state allocates; a failure here would escape the thread, so it is reported by
        // the first page the worker takes instead.
        try {
          return std::make_unique<WorkerState>();
        } catch (...) {
          return nullptr;
        }
      },
      [&](std::unique_ptr<WorkerState>& state, std::size_t i) {
        if (cancel_requested(cancel)) {
          stop.store(true, std::memory_order_relaxed);
          return;
        }
        try {
          if (!state) throw std::bad_alloc();
          slots[i].emplace(work(*state, pages[i].first, std::move(pages[i].second)));
        } catch (...) {
          // Typically std::bad_alloc. Nothing may escape a worker thread; the calling thread
          // rethrows it below so that the caller reports it.
          failures[i] = std::current_exception();
          stop.store(true, std::memory_order_relaxed);
        }
      },
      &stop);
  for (auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
  if (cancel_requested(cancel)) return fail(cancelled_error());
  // Pages left unprocessed: the process is ending.
  for (const auto& slot : slots) {
    if (!slot) return fail(cancelled_error());
  }
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i) results.emplace_back(pages[i].first, std::move(*slots[i]));
  return results;
}

}  // namespace

Result<PageResults> layout_text_pages(const std::shared_ptr<const PDFDocument>& doc,
                                      const std::optional<std::vector<std::size_t>>& page_numbers,
                                      std::size_t maxpages, bool caching, const LAParams& laparams,
                                      bool debug_xobj) {
  DocumentContentSource source(doc);
  SharedFonts fonts;
  const FontFactory font_factory = fonts.factory();
  const TextPageJob job{source, laparams, caching, debug_xobj, &font_factory};
  return run_page_jobs<LTPage>(
      doc, page_numbers, maxpages,
      [&job](WorkerState& state, std::size_t index, PDFPage page) -> Result<LTPage> {
        return job(state.arena, index, std::move(page)).second;
      });
}

Result<std::string> extract_text_with_document(const std::shared_ptr<const PDFDocument>& doc,
                                               ExtractOptions options) {
  const LAParams laparams = effective_laparams(options.laparams);
  // Each worker lays out and writes its own pages, without layout objects (TextRenderJob), so
  // that rendering runs in parallel; the calling thread only joins the page texts in page
  // order. The bytes are the same as those of extract_text_to_fp_from_doc_inner over one
  // buffer.
  DocumentContentSource source(doc);
  SharedFonts fonts;
  const FontFactory font_factory = fonts.factory();
  const TextRenderJob job{source, laparams, options.caching, options.debug_xobj, &font_factory};
  // Well-formed page texts join into a well-formed whole, so the workers check their own pages
  // and the whole is scanned again only to describe a fault.
  std::atomic<bool> ill_formed{false};
  auto pages = QUARNEL_TRY(run_page_jobs<std::string>(
      doc, options.page_numbers, options.maxpages,
      [&job, &ill_formed](WorkerState& state, std::size_t index,
                          PDFPage page) -> Result<std::string> {
        Result<std::string> text = job(state.arena, state.layout, index, std::move(page));
        if (text && utf8_error(*text)) ill_formed.store(true, std::memory_order_relaxed);
        return text;
      }));
  std::size_t total = 0;
  for (const auto& [index, text] : pages) {
    if (!text) return fail(text.error());
    total += text->size();
  }
  std::string out;
  out.reserve(total);
  for (auto& [index, text] : pages) {
    out += *text;
    text->clear();
    text->shrink_to_fit();
  }
  if (ill_formed.load(std::memory_order_relaxed)) {
    if (auto why = utf8_error(out)) return fail(PdfError::decode_error(std::move(*why)));
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const int r = utf8_scan(bytes, i);
    if (r > 0) {
      i += static_cast<std::size_t>(r);
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool lead_ok = c >= 0xC2 && c <= 0xF4;
    const std::size_t good = lead_ok ? static_cast<std::size_t>(-r) : 0;  // valid prefix bytes
    if (lead_ok && i + good == n)
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(good == 0 ? 1 : good) +
           " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

}  // namespace quarnel
