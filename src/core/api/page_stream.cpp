#include "api/page_stream.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "api/drain_stream.hpp"
#include "api/page_job.hpp"
#include "api/shared_fonts.hpp"
#include "api/worker_pool.hpp"
#include "document/page.hpp"
#include "interp/document_source.hpp"
#include "utils/process_wide.hpp"

namespace quarnel {

namespace {

// Cancel flags of the streams whose background thread is still running.
struct LiveStreams {
  std::mutex mu;
  std::unordered_map<std::shared_ptr<std::atomic<bool>>, std::function<void()>> flags;
};

// Never destroyed: a background thread may still unregister itself during process exit.
std::atomic<LiveStreams*> g_live_streams{nullptr};

LiveStreams& live_streams() { return process_wide(g_live_streams); }

}  // namespace

namespace detail {

// A forked child has none of its parent's streams and must not wait on a lock that one of
// their threads held at the fork: it starts with an empty set, the parent's left untouched.
void live_streams_after_fork_in_child() {
  g_live_streams.store(new LiveStreams(), std::memory_order_release);
}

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

namespace {

std::size_t approx_container_bytes(const LTLayoutContainer& c) {
  // A character: the object, its heap block, its slot in the line (its style is shared).
  constexpr std::size_t kChar = sizeof(LTChar) + 64;
  constexpr std::size_t kItem = sizeof(LTItem) + 64;
  std::size_t n = c.items.size() * kItem;
  for (const LTItem& item : c.items) {
    if (const auto* b = std::get_if<TextBoxType>(&item)) {
      std::visit(
          [&](const auto& box) {
            for (const auto& line : box.lines) n += line.elements.size() * kChar;
          },
          *b);
    } else if (const auto* l = std::get_if<TextLineType>(&item)) {
      std::visit([&](const auto& line) { n += line.elements.size() * kChar; }, *l);
    } else if (const auto* f = std::get_if<Owned<LTFigure>>(&item)) {
      n += approx_container_bytes((*f)->container);
    } else if (const auto* p = std::get_if<Owned<LTPage>>(&item)) {
      n += approx_container_bytes((*p)->container);
    }
  }
  return n;
}

}  // namespace

std::size_t approx_page_bytes(const LTPage& page) {
  return sizeof(LTPage) + approx_container_bytes(page.container);
}

Result<PageStream> extract_pages_stream(std::span<const std::uint8_t> pdf_data,
                                        const ExtractOptions& options) {
  auto doc = QUARNEL_TRY(
      PDFDocument::new_with_cache(pdf_data, options.password, cache_capacity(options.caching)));
  return extract_pages_stream_from_doc(std::move(doc), options);
}

Result<PageStream> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc,
                                                 const ExtractOptions& options) {
  std::vector<std::size_t> order = QUARNEL_TRY(build_page_order(*doc, options));
  QUARNEL_TRY_VOID(check_pages_found(*doc));
  auto source = std::make_shared<const DocumentContentSource>(doc);
  // Fonts are shared by the stream's pages in flight, as on the text road, and let go once no
  // page holds them: a stream's memory follows its pages in flight, not the fonts it met.
  auto fonts = std::make_shared<SharedFonts>();
  auto font_factory = std::make_shared<const FontFactory>(fonts->factory());
  const TextPageJob text_job{*source, effective_laparams(options.laparams), options.caching,
                             options.debug_xobj, font_factory.get()};
  // The job keeps the document (through its content source) and the fonts alive for the
  // workers.
  PageStreamJob job = [doc, source, fonts, font_factory, text_job](
                          PageArena& arena, std::size_t idx) -> Result<LTPage> {
    std::shared_ptr<const PDFPage> page = QUARNEL_TRY(doc->get_page_cached(idx));
    return std::move(text_job(arena, idx, *page).second);
  };
  return PageStream::start(std::move(order), default_thread_count(), std::move(job),
                           approx_page_bytes);
}

Result<std::vector<LTPage>> extract_pages_with_document(std::shared_ptr<const PDFDocument> doc,
                                                        const ExtractOptions& options) {
  PageStream stream = QUARNEL_TRY(extract_pages_stream_from_doc(std::move(doc), options));
  return drain_stream(stream);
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
