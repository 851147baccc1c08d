// PageStream: the laid-out pages of a document, yielded in page order while later pages are
// still being laid out (the threads and their lifetime: ordered_stream.hpp).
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

#include "api/ordered_stream.hpp"
#include "api/extract_options.hpp"
#include "arena/page_arena.hpp"
#include "document/pdf_document.hpp"
#include "error/pdf_error.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

using PageStream = OrderedStream<LTPage>;
// Lays out the page at a document index with the worker's arena.
using PageStreamJob = PageStream::Job;

// Rough heap bytes of a laid-out page (its characters and other items), for bounds on what is
// held.
std::size_t approx_page_bytes(const LTPage& page);

// Opens a document of its own from a copy of `pdf_data` and streams its selected pages. The
// document is opened as every other road opens it: bytes before the header, or no header at
// all, are read as the text road reads them; data that is no PDF fails as the opener fails.
Result<PageStream> extract_pages_stream(std::span<const std::uint8_t> pdf_data,
                                        const ExtractOptions& options);

// Streams the selected pages of an open document, shared with the workers. A damaged file in
// which no page is found fails before any worker starts (check_pages_found).
Result<PageStream> extract_pages_stream_from_doc(std::shared_ptr<const PDFDocument> doc,
                                                 const ExtractOptions& options);

// Every selected page, in order; the first page error ends the call with that error.
Result<std::vector<LTPage>> extract_pages_with_document(std::shared_ptr<const PDFDocument> doc,
                                                        const ExtractOptions& options);

// Sets the cancel flag of every stream (pages or tables) whose workers are still running, and
// closes its channel, which wakes workers waiting to send. For process exit: the workers then
// end after the page they are on instead of laying out the rest of a document.
void cancel_all_page_streams();

// Number of streams whose background thread has not finished (for tests).
std::size_t running_page_stream_count();

}  // namespace quarnel
