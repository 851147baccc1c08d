// What one page took from the document's shared caches (fonts and their parts, property lists,
// colour spaces), held from where the page starts until the page laid out after it by the same
// call has ended. Between two pages of a road that lays out one page at a time nothing else
// holds them, and pages that take turns over more values than the caches' recent sets keep
// would otherwise make each one again for every page; held this way, a page's working set is
// never made again for the next page that uses it, whatever its size or count.
//
// A PageHold is opened on the worker around one page's run (nested ones, such as the probe for
// edges and the collection of one table page, join the outermost). The caches that hand out
// page values record each value they hand out on the thread's open hold. When the outermost
// hold ends, its values take the place of the call's previous page in the call's
// PageHoldHome, and that page's values are let go. Each end advances the process-wide page
// generation, which the caches read to tell what the pages in flight and the page just laid
// out use from what no page has used since.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarnel {

// The page generation: how many pages have ended in the process.
inline std::atomic<std::uint64_t>& page_generation_counter() {
  static std::atomic<std::uint64_t> generation{1};
  return generation;
}
inline std::uint64_t page_generation() {
  return page_generation_counter().load(std::memory_order_relaxed);
}
// The oldest generation whose values still belong to a page: the generation in which the
// oldest page in flight began, or the page that ended last, whichever began first. Values
// handed out since belong to the pages in flight or to the page just laid out. With workers
// side by side, several pages end between two look-ups of a value every page uses, so "the
// generation before the current one" would let such a value go now and then. 0 when no page
// has begun.
std::uint64_t page_generation_in_use() noexcept;

// The values of the page a call laid out last. One per call (its content source); safe to use
// from the call's workers at once.
class PageHoldHome {
 public:
  PageHoldHome() = default;
  PageHoldHome(const PageHoldHome&) = delete;
  PageHoldHome& operator=(const PageHoldHome&) = delete;

  // Keeps `held` as the page just laid out; `held` comes back holding the page it replaces,
  // for the caller to let go outside the lock. Allocates nothing.
  void take(std::vector<std::shared_ptr<const void>>& held) noexcept;
  // How many values the page just laid out holds.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const void>> last_;
};

class PageHold {
 public:
  // Opens a hold on this thread for a page whose values go to `home` when the page ends; with
  // `home` null (or a hold already open on the thread), joins the thread's open hold, if any.
  explicit PageHold(PageHoldHome* home);
  ~PageHold();
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;

  // Records `value` on the thread's open hold, if there is one. A value that cannot be recorded
  // for want of memory is simply not held: at worst it is made again for a later page.
  static void record(const std::shared_ptr<const void>& value) noexcept;

 private:
  void compact() noexcept;

  PageHold* outer_ = nullptr;
  PageHoldHome* home_ = nullptr;
  // The generation the page began in, and the place that says so while it is in flight.
  std::uint64_t began_ = 0;
  std::atomic<std::uint64_t>* flight_slot_ = nullptr;
  std::vector<std::shared_ptr<const void>> held_;
  // The held values are made distinct when they reach this many, so that a value looked up
  // again and again on one page is held once, not once a look-up.
  std::size_t compact_at_ = 64;
};

}  // namespace quarnel
