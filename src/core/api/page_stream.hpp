// PageStream: the laid-out pages of a document, yielded in page order while later pages are
// still being laid out.
//
// Threads: the consumer owns the stream; one detached background thread per stream runs a
// private worker pool whose workers take page positions from a shared counter, lay the pages
// out and send them through a bounded channel. The stream keeps early arrivals aside until
// their turn. Dropping the stream sets the cancel flag and closes the channel; it never waits
// for a worker, so it is safe with any lock held. Workers stop before taking another page and
// drop a page finished after the flag was set; the document lives until the background thread
// has let go of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/channel.hpp"
#include "api/extract_options.hpp"
#include "arena/page_arena.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// Results a stream's workers may have sent and the consumer not yet taken.
inline constexpr std::size_t kPageStreamChannelCapacity = 50;

// Lays out the page at a document index with the worker's arena. Called concurrently from
// every worker of a stream; it must be safe for that.
using PageStreamJob = std::function<Result<LTPage>(PageArena& arena, std::size_t index)>;

class PageStream {
 public:
  using Entry = std::pair<std::size_t, Result<LTPage>>;

  // Starts `threads` workers (at least 1) over `order` (document page indexes, yielded in this
  // order). Fails with a DecodeError when a thread cannot be started.
  static Result<PageStream> start(std::vector<std::size_t> order, std::size_t threads,
                                  PageStreamJob job);

  PageStream(PageStream&&) noexcept = default;
  PageStream& operator=(PageStream&& o) noexcept;
  PageStream(const PageStream&) = delete;
  PageStream& operator=(const PageStream&) = delete;
  ~PageStream() { stop(); }

  // Blocks until the next page in order is ready. Nothing once every page has been yielded,
  // after an error has been yielded, or when the workers ended early.
  std::optional<Result<LTPage>> next();

  // The flag the workers poll; set by drop, by an error yielded, or by the owner.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  std::size_t len() const { return order_.size(); }

 private:
  PageStream() = default;
  void stop();

  std::shared_ptr<Channel<Entry>> rx_;
  std::vector<std::size_t> order_;
  std::size_t next_pos_ = 0;
  std::map<std::size_t, Result<LTPage>> buffer_;
  bool done_ = false;
  bool failed_ = false;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// Opens a document of its own from a copy of `pdf_data` and streams its selected pages. Data
// shorter than 8 bytes or not beginning with "%PDF-" fails with "Invalid PDF header".
Result<PageStream> extract_pages_stream(std::span<const std::uint8_t> pdf_data,
                                        const ExtractOptions& options);

// Streams the selected pages of an open document, shared with the workers.
Result<PageStream> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc,
                                                 const ExtractOptions& options);

// Every selected page, in order; the first page error ends the call with that error. The
// document's own bytes must pass the header test of extract_pages_stream.
Result<std::vector<LTPage>> extract_pages_with_document(std::shared_ptr<const PDFDocument> doc,
                                                        const ExtractOptions& options);

// Sets the cancel flag of every stream whose workers are still running. For process exit: the
// workers then end after the page they are on instead of laying out the rest of a document.
void cancel_all_page_streams();

// Number of streams whose background thread has not finished (for tests).
std::size_t running_page_stream_count();

}  // namespace quarnel
