#include "utils/page_hold.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

// The outermost hold open on this thread; a pointer, as the library's thread-locals are.
QUARNEL_THREAD_LOCAL PageHold* open_hold = nullptr;

}  // namespace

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
}

PageHold::~PageHold() {
  if (open_hold != this) return;
  open_hold = nullptr;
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
