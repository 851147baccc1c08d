#include "utils/page_hold.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

// The outermost hold open on this thread; a pointer, as the library's thread-locals are.
QUARNEL_THREAD_LOCAL PageHold* open_hold = nullptr;

// The generations the pages in flight began in, one place a page (0: free). Places are taken
// without a lock (a forked child may find any lock held); a page that finds none free is simply
// not counted, so that its values may be let go a little early, never kept too long.
constexpr std::size_t kFlightSlots = 256;
std::array<std::atomic<std::uint64_t>, kFlightSlots> flight_slots{};
// How many places have ever been taken: the look-ups read no further.
std::atomic<std::size_t> flight_slots_used{0};
// The generation the page that ended last began in.
std::atomic<std::uint64_t> last_ended_began{0};

std::atomic<std::uint64_t>* take_flight_slot(std::uint64_t began) noexcept {
  for (std::size_t i = 0; i < kFlightSlots; ++i) {
    std::uint64_t free = 0;
    if (!flight_slots[i].compare_exchange_strong(free, began, std::memory_order_relaxed))
      continue;
    std::size_t used = flight_slots_used.load(std::memory_order_relaxed);
    while (used < i + 1 &&
           !flight_slots_used.compare_exchange_weak(used, i + 1, std::memory_order_relaxed)) {
    }
    return &flight_slots[i];
  }
  return nullptr;
}

}  // namespace

std::uint64_t page_generation_in_use() noexcept {
  std::uint64_t oldest = last_ended_began.load(std::memory_order_relaxed);
  const std::size_t used = flight_slots_used.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < used; ++i) {
    const std::uint64_t began = flight_slots[i].load(std::memory_order_relaxed);
    if (began != 0 && (oldest == 0 || began < oldest)) oldest = began;
  }
  return oldest;
}

void PageHoldHome::take(std::vector<std::shared_ptr<const void>>& held) noexcept {
  std::lock_guard lock(mu_);
  last_.swap(held);
}

std::size_t PageHoldHome::size() const {
  std::lock_guard lock(mu_);
  return last_.size();
}

PageHold::PageHold(PageHoldHome* home) {
  if (open_hold != nullptr || home == nullptr) return;
  home_ = home;
  open_hold = this;
  began_ = page_generation();
  flight_slot_ = take_flight_slot(began_);
}

PageHold::~PageHold() {
  if (open_hold != this) return;
  open_hold = nullptr;
  if (flight_slot_ != nullptr) flight_slot_->store(0, std::memory_order_relaxed);
  last_ended_began.store(began_, std::memory_order_relaxed);
  home_->take(held_);
  // held_ now holds the page laid out before this one: let go here, outside the home's lock.
  page_generation_counter().fetch_add(1, std::memory_order_relaxed);
}

void PageHold::record(const std::shared_ptr<const void>& value) noexcept {
  PageHold* hold = open_hold;
  if (hold == nullptr || value == nullptr) return;
  if (hold->held_.size() >= hold->compact_at_) hold->compact();
  try {
    hold->held_.push_back(value);
  } catch (const std::bad_alloc&) {
  }
}

void PageHold::compact() noexcept {
  std::sort(held_.begin(), held_.end(),
            [](const auto& a, const auto& b) { return a.get() < b.get(); });
  held_.erase(std::unique(held_.begin(), held_.end(),
                          [](const auto& a, const auto& b) { return a.get() == b.get(); }),
              held_.end());
  compact_at_ = std::max<std::size_t>(64, held_.size() * 2);
}

}  // namespace quarnel
