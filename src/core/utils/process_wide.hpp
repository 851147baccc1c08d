// Process-wide objects made on first need by whichever thread gets there first.
//
// A function-local static with a dynamic initialiser is guarded by a flag that other threads
// wait on while the first one runs the initialiser; a process forked during that time inherits
// the flag half-set and waits on it forever. A slot filled by compare-and-swap has no such
// state: threads that race each make an object and all but one give theirs back at once.
#pragma once

#include <atomic>

namespace quarnel {

// The object in `slot`, made (default-constructed) when there is none yet. Never destroyed:
// such objects are read by threads that may outlive static destruction at exit.
template <typename T>
T& process_wide(std::atomic<T*>& slot) {
  T* current = slot.load(std::memory_order_acquire);
  if (current != nullptr) return *current;
  auto* fresh = new T();
  if (slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread installed one first
  return *current;
}

}  // namespace quarnel
