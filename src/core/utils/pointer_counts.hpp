// PointerCounts: how many holders each of a set of pointers has, in one open-addressed table.
// The shared caches count the holders of every shared part of a value each time the value
// joins or leaves a part of their recent set, under their lock. A node-based map allocated and
// freed a node there for every part only one value holds (a font's own width table): with
// thousands of fonts, that was a malloc and a free inside each insert, while other workers
// waited on the lock. Here a count costs a probe into one array, which grows (the one step that
// allocates, and may throw std::bad_alloc with nothing changed) when half full.
//
// Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace quarnel {

class PointerCounts {
 public:
  PointerCounts() = default;
  PointerCounts(const PointerCounts&) = delete;
  PointerCounts& operator=(const PointerCounts&) = delete;

  // Counts one more holder of `id` (not null); true when it is the first. Throws std::bad_alloc
  // only before anything changed.
  bool add(const void* id) {
    if (2 * (size_ + 1) > capacity_) grow();
    std::size_t i = slot_of(id);
    while (slots_[i].id != nullptr) {
      if (slots_[i].id == id) return ++slots_[i].count == 1;
      i = (i + 1) & (capacity_ - 1);
    }
    slots_[i] = {id, 1};
    ++size_;
    return true;
  }

  // Counts one holder fewer of `id`, which add() counted; true when it was the last.
  bool remove(const void* id) noexcept {
    if (capacity_ == 0) return false;
    std::size_t i = slot_of(id);
    while (slots_[i].id != id) {
      if (slots_[i].id == nullptr) return false;
      i = (i + 1) & (capacity_ - 1);
    }
    if (--slots_[i].count > 0) return false;
    erase_at(i);
    return true;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    const void* id = nullptr;
    std::size_t count = 0;
  };

  std::size_t slot_of(const void* id) const noexcept {
    // Fibonacci hashing: heap addresses differ in their middle bits, which the product spreads
    // into the top ones.
    const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)) *
                   0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_);
  }

  // Linear probing without tombstones: the entries after the freed slot that probed past it
  // move back, so that every lookup still stops at the first empty slot.
  void erase_at(std::size_t i) noexcept {
    --size_;
    std::size_t hole = i;
    std::size_t j = i;
    for (;;) {
      j = (j + 1) & (capacity_ - 1);
      if (slots_[j].id == nullptr) break;
      const std::size_t home = slot_of(slots_[j].id);
      // Whether `home` lies cyclically in (hole, j]: then the entry stays where it is.
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
  }

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
    std::unique_ptr<Slot[]> slots(new Slot[capacity]);
    std::unique_ptr<Slot[]> old = std::exchange(slots_, std::move(slots));
    const std::size_t old_capacity = std::exchange(capacity_, capacity);
    shift_ = 64 - bits_of(capacity);
    for (std::size_t k = 0; k < old_capacity; ++k) {
      if (old[k].id == nullptr) continue;
      std::size_t i = slot_of(old[k].id);
      while (slots_[i].id != nullptr) i = (i + 1) & (capacity_ - 1);
      slots_[i] = old[k];
    }
  }

  static unsigned bits_of(std::size_t power_of_two) {
    unsigned n = 0;
    while ((std::size_t{1} << n) < power_of_two) ++n;
    return n;
  }

  std::unique_ptr<Slot[]> slots_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace quarnel
