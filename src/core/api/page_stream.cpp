#include "api/page_stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/page_job.hpp"
#include "api/worker_pool.hpp"
#include "document/page.hpp"
#include "interp/document_source.hpp"

namespace quarnel {

namespace {

// Cancel flags of the streams whose background thread is still running.
struct LiveStreams {
  std::mutex mu;
  std::unordered_map<std::shared_ptr<std::atomic<bool>>, std::function<void()>> flags;
};

LiveStreams*& live_streams_slot() {
  // Never destroyed: a background thread may still unregister itself during process exit. A
  // forked child has none of its parent's streams and must not wait on a lock that one of
  // their threads held at the fork: it starts with an empty set.
  static LiveStreams* live = [] {
    pthread_atfork(nullptr, nullptr, [] { live_streams_slot() = new LiveStreams(); });
    return new LiveStreams();
  }();
  return live;
}

LiveStreams& live_streams() { return *live_streams_slot(); }

}  // namespace

namespace detail {

void register_live_stream(const std::shared_ptr<std::atomic<bool>>& flag,
                          std::function<void()> close) {
  LiveStreams& live = live_streams();
  std::lock_guard lock(live.mu);
  live.flags.emplace(flag, std::move(close));
}

void unregister_live_stream(const std::shared_ptr<std::atomic<bool>>& flag) {
  LiveStreams& live = live_streams();
  std::lock_guard lock(live.mu);
  live.flags.erase(flag);
}

}  // namespace detail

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
  std::vector<std::function<void()>> closers;
  {
    LiveStreams& live = live_streams();
    std::lock_guard lock(live.mu);
    for (const auto& [flag, close] : live.flags) {
      flag->store(true, std::memory_order_relaxed);
      closers.push_back(close);
    }
  }
  // Outside the lock: a closer may drop the last hold on a channel and its pages.
  for (const auto& close : closers) close();
}

std::size_t running_page_stream_count() {
  LiveStreams& live = live_streams();
  std::lock_guard lock(live.mu);
  return live.flags.size();
}

}  // namespace quarnel
