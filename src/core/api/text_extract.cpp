#include "api/text_extract.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "utils/cancel.hpp"
#include "api/page_job.hpp"
#include "api/release_later.hpp"
#include "api/shared_fonts.hpp"
#include "api/worker_pool.hpp"
#include "arena/page_arena.hpp"
#include "utils/made_counts.hpp"
#include "utils/text.hpp"

namespace quarnel {

namespace {

// What a worker keeps from page to page.
struct WorkerState {
  PageArena arena;
  TextLayout layout;
};

// Walks the selected pages and runs `work(state, index, page)` for each on a pool of workers.
// The walk (building each page from the tree, a serial task of some milliseconds on long
// documents) runs on the first worker, which is the calling thread, and hands each page over as
// soon as it is built, so that helpers lay pages out while the walk goes on. One result per
// collected page, in ascending page order. A page the walk cannot build fails the call, as it
// would have before any page was laid out; work done on earlier pages is then dropped.
//
// `work` reads the page; the walk's thread frees it. A page's dictionary is allocated by the
// walk, and freed by a worker it went back to the walk's malloc arena under that arena's lock,
// for which the walk, allocating the next pages, and the workers waited on each other (on
// 65,000 one-line pages, most of the call's context switches).
template <typename Out, typename Work>
Result<std::vector<std::pair<std::size_t, Result<Out>>>> run_page_jobs(
    const std::shared_ptr<const PDFDocument>& doc,
    const std::optional<std::vector<std::size_t>>& page_numbers, std::size_t maxpages,
    Work work) {
  QUARNEL_TRY_VOID(check_pages_found(*doc));
  const CancelToken* cancel = current_cancel_token();
  std::vector<std::pair<std::size_t, Result<Out>>> results;
  // No more workers than pages, where the selection says how many there can be.
  std::size_t threads = default_thread_count();
  if (page_numbers) threads = std::min(threads, page_numbers->size());
  if (maxpages > 0) threads = std::min(threads, maxpages);
  if (threads == 0) return results;
  WorkerPool pool(threads);

  struct Item {
    std::size_t number;
    PDFPage page;
    std::optional<Result<Out>> result;
    std::exception_ptr failure;
  };
  std::deque<Item> items;  // appended to by the walk; elements never move
  std::mutex mu;           // guards items' length, next, walked, idle and signalled
  std::condition_variable more;
  std::size_t next = 0;
  bool walked = false;
  std::size_t idle = 0;       // workers asleep in take
  std::size_t signalled = 0;  // of those, woken and not yet running
  // Pages laid out by workers while the walk goes on, for the walk to free. Between two pages
  // the walk builds, workers lay out at most the pages waiting then, so the room reserved here
  // is never outgrown; a worker that finds it full frees its page itself.
  const std::size_t walk_ahead = 2 * threads;
  std::vector<Item*> retired;
  std::vector<Item*> freeing;
  retired.reserve(walk_ahead + threads + 1);
  freeing.reserve(walk_ahead + threads + 1);
  std::atomic<bool> stop{false};
  Result<void> walk_result;
  std::exception_ptr walk_failure;

  auto halt = [&] {
    stop.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mu);
    more.notify_all();
  };
  // The next page to lay out, waiting for the walk when it has not reached one yet; nullptr
  // when there is none left or the call is stopping.
  auto take = [&](Item* done) -> Item* {
    std::unique_lock lock(mu);
    if (done != nullptr && !walked && retired.size() < retired.capacity()) {
      retired.push_back(done);
      done = nullptr;
    }
    if (done != nullptr) {
      lock.unlock();
      done->page = PDFPage{};
      lock.lock();
    }
    ++idle;
    while (!(next < items.size() || walked || stop.load(std::memory_order_relaxed))) {
      more.wait(lock);
      // Woken, this worker no longer counts as one on its way: if others took the pages meanwhile
      // and it sleeps again, a later batch must be able to wake it (or another).
      if (signalled > 0) --signalled;
    }
    --idle;
    if (stop.load(std::memory_order_relaxed) || next >= items.size()) return nullptr;
    return &items[next++];
  };
  // Lays out one page; false when the call is to stop.
  auto lay_out = [&](std::unique_ptr<WorkerState>& state, Item& item) {
    if (cancel_requested(cancel)) {
      halt();
      return false;
    }
    try {
      if (!state) throw std::bad_alloc();
      item.result.emplace(work(*state, item.number, item.page));
    } catch (...) {
      // Typically std::bad_alloc. Nothing may escape a worker thread; the calling thread
      // rethrows it below so that the caller reports it.
      item.failure = std::current_exception();
      halt();
      return false;
    }
    return true;
  };
  // The walk stays at most walk_ahead pages ahead of the layout: past it, the walking worker
  // lays the oldest waiting page out itself. Otherwise a walk faster than the layout (always,
  // with one worker) holds every page of the document built at once, resources and all.
  // A worker asleep is woken for a batch of pages, not for each page: where the walk is slower
  // than the layout (many small pages), a worker woken per page lays it out, finds nothing and
  // sleeps again, and those hand-offs cost more than the pages (65,000 one-line pages: 90,000
  // context switches, twice the CPU of one thread). A worker awake takes the next page without
  // being woken, and the walk's end wakes them all for what is left.
  const std::size_t wake_batch = threads;
  auto walk = [&](std::unique_ptr<WorkerState>& state) {
    try {
      walk_result = for_each_collected_page(
          *doc, page_numbers, maxpages, [&](std::size_t number, PDFPage page) {
            Item* oldest = nullptr;
            bool wake = false;
            {
              std::lock_guard lock(mu);
              items.push_back(Item{number, std::move(page), std::nullopt, nullptr});
              retired.swap(freeing);
              const std::size_t waiting = items.size() - next;
              if (waiting > walk_ahead && !stop.load(std::memory_order_relaxed)) {
                oldest = &items[next++];
              } else {
                // Each worker woken and not yet running is counted as taking a batch already.
                wake = idle > signalled && waiting >= wake_batch * (signalled + 1);
                if (wake) ++signalled;
              }
            }
            if (wake) {
              count_made(MadeKind::PageHandOff);
              more.notify_one();
            }
            for (Item* done : freeing) done->page = PDFPage{};
            freeing.clear();
            if (oldest && lay_out(state, *oldest)) oldest->page = PDFPage{};
          });
    } catch (...) {
      walk_failure = std::current_exception();
    }
    {
      std::lock_guard lock(mu);
      walked = true;
    }
    more.notify_all();
    if (walk_failure || !walk_result) halt();
  };

  pool.parallel_for(
      threads,
      []() -> std::unique_ptr<WorkerState> {
        // The state allocates; a failure here would escape the thread, so it is reported by
        // the first page the worker takes instead.
        try {
          return std::make_unique<WorkerState>();
        } catch (...) {
          return nullptr;
        }
      },
      [&](std::unique_ptr<WorkerState>& state, std::size_t worker) {
        // A helper's page stops part-way too once the call is cancelled (only the calling
        // thread, whose token it is, polls it).
        std::optional<ScopedCancelToken> on_helper;
        if (cancel != nullptr) on_helper.emplace(*cancel);
        if (worker == 0) walk(state);
        Item* done = nullptr;
        while (Item* item = take(done)) {
          if (!lay_out(state, *item)) return;
          done = item;
        }
      },
      &stop);
  if (walk_failure) std::rethrow_exception(walk_failure);
  // Stopped, the pages walked and laid out so far go at once; freeing them is not the caller's
  // wait.
  auto stopped = [&items](PdfError why) {
    release_later(std::move(items));
    return fail(std::move(why));
  };
  if (!walk_result) return stopped(std::move(walk_result.error()));
  for (const Item& item : items) {
    if (item.failure) std::rethrow_exception(item.failure);
  }
  if (cancel_requested(cancel)) return stopped(cancelled_error());
  results.reserve(items.size());
  for (Item& item : items) {
    // A page left unprocessed: the process is ending.
    if (!item.result) return stopped(cancelled_error());
    results.emplace_back(item.number, std::move(*item.result));
  }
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
      [&job](WorkerState& state, std::size_t index, const PDFPage& page) -> Result<LTPage> {
        return job(state.arena, index, page).second;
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
                          const PDFPage& page) -> Result<std::string> {
        Result<std::string> text = job(state.arena, state.layout, index, page);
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
