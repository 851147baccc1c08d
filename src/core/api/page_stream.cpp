#include "api/page_stream.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "api/page_job.hpp"
#include "api/worker_pool.hpp"
#include "document/page.hpp"
#include "interp/document_source.hpp"

namespace quarnel {

namespace {

// Cancel flags of the streams whose background thread is still running.
struct LiveStreams {
  std::mutex mu;
  std::unordered_set<std::shared_ptr<std::atomic<bool>>> flags;
};

LiveStreams& live_streams() {
  // Never destroyed: a background thread may still unregister itself during process exit.
  static LiveStreams* live = new LiveStreams();
  return *live;
}

// Everything the background thread owns; dropped by it in one piece once every worker has
// returned, the sending end of the channel last.
struct WorkerState {
  std::vector<std::size_t> order;
  std::size_t threads = 1;
  PageStreamJob job;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<Channel<PageStream::Entry>> tx;

  void worker_loop() {
    std::atomic<std::size_t>& next = next_index;
    auto arena = std::make_unique<PageArena>();
    for (;;) {
      if (cancel->load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= order.size()) return;
      const std::size_t idx = order[i];
      Result<LTPage> result = run_job(*arena, idx);
      if (cancel->load(std::memory_order_relaxed)) return;
      if (!tx->send({idx, std::move(result)})) {
        cancel->store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  // A C++ exception (memory exhaustion) must not leave a detached thread: it becomes the
  // page's error.
  Result<LTPage> run_job(PageArena& arena, std::size_t idx) {
    try {
      return job(arena, idx);
    } catch (const std::bad_alloc&) {
      return fail(PdfError::decode_error("out of memory while laying out page " +
                                         std::to_string(idx + 1)));
    } catch (const std::exception& e) {
      return fail(PdfError::decode_error(e.what()));
    }
  }

  std::atomic<std::size_t> next_index{0};
};

void run_background(std::unique_ptr<WorkerState> state) {
  {
    WorkerPool pool(state->threads);
    try {
      pool.parallel_for(
          state->threads, [] { return 0; },
          [&state](int&, std::size_t) { state->worker_loop(); });
    } catch (...) {
      // A worker failed outside a page (its page errors are sent as results): the stream ends
      // early, which the consumer sees as the end of the pages. This thread is detached, so
      // nothing may leave it.
      state->cancel->store(true, std::memory_order_relaxed);
    }
  }
  {
    LiveStreams& live = live_streams();
    std::lock_guard lock(live.mu);
    live.flags.erase(state->cancel);
  }
  auto tx = std::move(state->tx);
  state.reset();
  tx->close();
}

}  // namespace

Result<PageStream> PageStream::start(std::vector<std::size_t> order, std::size_t threads,
                                     PageStreamJob job) {
  PageStream stream;
  stream.rx_ = std::make_shared<Channel<Entry>>(kPageStreamChannelCapacity);
  stream.cancel_ = std::make_shared<std::atomic<bool>>(false);
  stream.order_ = order;
  if (order.empty()) {
    stream.rx_->close();
    stream.done_ = true;
    return stream;
  }
  auto state = std::make_unique<WorkerState>();
  state->order = std::move(order);
  state->threads = threads == 0 ? 1 : threads;
  if (state->threads > state->order.size()) state->threads = state->order.size();
  state->job = std::move(job);
  state->cancel = stream.cancel_;
  state->tx = stream.rx_;
  {
    LiveStreams& live = live_streams();
    std::lock_guard lock(live.mu);
    live.flags.insert(stream.cancel_);
  }
  try {
    std::thread(run_background, std::move(state)).detach();
  } catch (const std::system_error& e) {
    LiveStreams& live = live_streams();
    std::lock_guard lock(live.mu);
    live.flags.erase(stream.cancel_);
    return fail(PdfError::decode_error(e.what()));
  }
  return stream;
}

PageStream& PageStream::operator=(PageStream&& o) noexcept {
  if (this != &o) {
    stop();
    rx_ = std::move(o.rx_);
    order_ = std::move(o.order_);
    next_pos_ = o.next_pos_;
    buffer_ = std::move(o.buffer_);
    done_ = o.done_;
    failed_ = o.failed_;
    cancel_ = std::move(o.cancel_);
  }
  return *this;
}

void PageStream::stop() {
  if (cancel_) cancel_->store(true, std::memory_order_relaxed);
  // Closing releases a worker blocked in a send; nothing here waits for a worker.
  if (rx_) rx_->close();
}

std::optional<Result<LTPage>> PageStream::next() {
  if (failed_ || !rx_) return std::nullopt;
  while (next_pos_ < order_.size()) {
    const std::size_t idx = order_[next_pos_];
    if (auto it = buffer_.find(idx); it != buffer_.end()) {
      Result<LTPage> result = std::move(it->second);
      buffer_.erase(it);
      ++next_pos_;
      if (!result) {
        failed_ = true;
        cancel_->store(true, std::memory_order_relaxed);
      }
      return result;
    }
    if (done_) break;
    std::optional<Entry> got = rx_->receive();
    if (!got) {
      done_ = true;
      continue;
    }
    buffer_.insert_or_assign(got->first, std::move(got->second));
  }
  return std::nullopt;
}

Result<PageStream> extract_pages_stream(std::span<const std::uint8_t> pdf_data,
                                        const ExtractOptions& options) {
  static constexpr std::uint8_t kHeader[] = {'%', 'P', 'D', 'F', '-'};
  if (pdf_data.size() < 8 || !std::equal(std::begin(kHeader), std::end(kHeader), pdf_data.begin()))
    return fail(PdfError::syntax_error("Invalid PDF header"));
  auto doc = QUARNEL_TRY(
      PDFDocument::new_with_cache(pdf_data, options.password, cache_capacity(options.caching)));
  return extract_pages_stream_from_doc(std::move(doc), options);
}

Result<PageStream> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc,
                                                 const ExtractOptions& options) {
  std::vector<std::size_t> order = build_page_order(*doc, options);
  auto source = std::make_shared<const DocumentContentSource>(doc);
  const TextPageJob text_job{*source, effective_laparams(options.laparams), options.caching,
                             options.debug_xobj};
  // The job keeps the document (through its content source) alive for the workers.
  PageStreamJob job = [doc, source, text_job](PageArena& arena,
                                              std::size_t idx) -> Result<LTPage> {
    std::shared_ptr<const PDFPage> page = QUARNEL_TRY(doc->get_page_cached(idx));
    return std::move(text_job(arena, idx, *page).second);
  };
  return PageStream::start(std::move(order), default_thread_count(), std::move(job));
}

Result<std::vector<LTPage>> extract_pages_with_document(std::shared_ptr<const PDFDocument> doc,
                                                        const ExtractOptions& options) {
  // The header test of a stream opened from the document's bytes; the document itself is
  // shared instead of being opened a second time, which gives the same pages.
  static constexpr std::uint8_t kHeader[] = {'%', 'P', 'D', 'F', '-'};
  std::span<const std::uint8_t> data = doc->as_slice();
  if (data.size() < 8 || !std::equal(std::begin(kHeader), std::end(kHeader), data.begin()))
    return fail(PdfError::syntax_error("Invalid PDF header"));
  PageStream stream = QUARNEL_TRY(extract_pages_stream_from_doc(std::move(doc), options));
  std::vector<LTPage> pages;
  pages.reserve(stream.len());
  while (auto page = stream.next()) {
    if (!*page) return fail(std::move(page->error()));
    pages.push_back(std::move(**page));
  }
  return pages;
}

void cancel_all_page_streams() {
  LiveStreams& live = live_streams();
  std::lock_guard lock(live.mu);
  for (const auto& flag : live.flags) flag->store(true, std::memory_order_relaxed);
}

std::size_t running_page_stream_count() {
  LiveStreams& live = live_streams();
  std::lock_guard lock(live.mu);
  return live.flags.size();
}

}  // namespace quarnel
