// Every result of an ordered stream, gathered by the thread that owns it, and stopped by that
// thread's cancel token: the wait for the next page wakes every few milliseconds to look at the
// token (and run its poll), so that a cancelled call ends within that time rather than after
// every page. A stream whose workers stopped before its last page (the process is ending, or
// the call was cancelled) gives "cancelled", never the pages made so far as if they were all.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "utils/cancel.hpp"
#include "api/ordered_stream.hpp"
#include "api/release_later.hpp"
#include "error/pdf_error.hpp"

namespace quarnel {

inline constexpr std::chrono::milliseconds kStreamCancelCheckInterval{10};

template <typename T>
Result<std::vector<T>> drain_stream(OrderedStream<T>& stream) {
  const CancelToken* cancel = current_cancel_token();
  std::vector<T> out;
  out.reserve(stream.len());
  stream.set_gathering(true);
  for (;;) {
    if (cancel_requested(cancel)) {
      // What was made goes at once; freeing it is not the caller's wait.
      release_later(std::move(out));
      return fail(cancelled_error());
    }
    auto got = stream.next_entry_within(
        cancel == nullptr ? std::nullopt : std::optional(kStreamCancelCheckInterval));
    if (!got) continue;  // the wait timed out: look at the token again
    auto& entry = *got;
    if (!entry) break;
    if (!entry->second) return fail(std::move(entry->second.error()));
    out.push_back(std::move(*entry->second));
  }
  if (out.size() != stream.len()) {
    release_later(std::move(out));
    return fail(cancelled_error());
  }
  return out;
}

}  // namespace quarnel
