// How many times each kind of structure has been made from the file, process-wide: a relaxed
// counter a make, so that tests can hold the rule that each structure is made once per
// document from where it is written, by counting work rather than timing it. Counts only grow;
// a test reads the difference over a call run on one worker.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quarnel {

enum class MadeKind : std::uint8_t {
  Encoding,       // an encoding table (a base encoding with its Differences)
  WidthTable,     // a font's width table (W or Widths)
  WidthRun,       // the numbers of an array that W items name by reference
  TextMap,        // a ToUnicode map or an embedded TrueType program's map
  Font,           // a font built
  Function,       // a function (tint transforms and what they nest)
  ColorSpace,     // a colour space's conversion plan
  PropertyList,   // a marked-content property list converted
  Object,         // an indirect object parsed
  Differences,    // the table of a Differences array, shared by the encodings that name it
  ObjectStream,   // an object stream decoded to read objects out of it
  StreamObject,   // an object read out of a decoded object stream
  ChainStep,      // a link of a reference chain followed to find where the chain ends
  // Not makes but work, counted the same way: bytes inflated to read object streams (whole or
  // from a place part-way), and entries of their headers read.
  ObjectStreamInflatedByte,
  ObjectStreamHeaderEntry,
  PageHandOff,    // a worker woken to lay out pages the walk built
  StreamReceiverSleep,  // a page stream's owner asleep until results arrive
  Count_
};

inline std::atomic<std::uint64_t>& made_counter(MadeKind kind) {
  // Never destroyed: workers may count while the process ends.
  static auto* counters =
      new std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(MadeKind::Count_)>{};
  return (*counters)[static_cast<std::size_t>(kind)];
}

inline void count_made(MadeKind kind) {
  made_counter(kind).fetch_add(1, std::memory_order_relaxed);
}
inline void count_made(MadeKind kind, std::uint64_t n) {
  made_counter(kind).fetch_add(n, std::memory_order_relaxed);
}
inline std::uint64_t made_count(MadeKind kind) {
  return made_counter(kind).load(std::memory_order_relaxed);
}

// Whether what is alive is counted: off unless a test turns it on before the values it counts
// are made. Counting costs an allocation and shared atomic counters for every value handed out,
// which every thread of a call would otherwise contend on.
inline std::atomic<bool>& alive_counting() {
  static std::atomic<bool> on{false};
  return on;
}
inline void count_alive(bool on) { alive_counting().store(on, std::memory_order_relaxed); }

// Of the kinds whose holds are counted (fonts and their parts, see counts_alive), while counting
// is on: how many were handed out alive and how many of those every user has let go since,
// process-wide, and the most alive at once since a test last asked to start over. What a road
// holds at a moment (alive = handed out - let go) is what tests hold to the pages in flight and
// the caches' recent sets.
inline bool counts_alive(MadeKind kind) {
  if (!alive_counting().load(std::memory_order_relaxed)) return false;
  switch (kind) {
    case MadeKind::Encoding:
    case MadeKind::WidthTable:
    case MadeKind::WidthRun:
    case MadeKind::TextMap:
    case MadeKind::Font:
    case MadeKind::Differences:
      return true;
    default:
      return false;
  }
}

struct AliveCounters {
  std::atomic<std::uint64_t> handed_out{0};
  std::atomic<std::uint64_t> let_go{0};
  std::atomic<std::uint64_t> peak{0};
};

inline AliveCounters& alive_counters(MadeKind kind) {
  // Never destroyed: a value may be let go while the process ends.
  static auto* counters =
      new std::array<AliveCounters, static_cast<std::size_t>(MadeKind::Count_)>{};
  return (*counters)[static_cast<std::size_t>(kind)];
}

inline std::uint64_t alive_count(MadeKind kind) {
  AliveCounters& c = alive_counters(kind);
  // Let go read first: a value counted as let go was handed out before.
  const std::uint64_t gone = c.let_go.load(std::memory_order_acquire);
  const std::uint64_t out = c.handed_out.load(std::memory_order_acquire);
  return out > gone ? out - gone : 0;
}
inline std::uint64_t let_go_count(MadeKind kind) {
  return alive_counters(kind).let_go.load(std::memory_order_acquire);
}
// The most values of `kind` alive at once since the last reset_alive_peak (or the start).
inline std::uint64_t alive_peak(MadeKind kind) {
  return alive_counters(kind).peak.load(std::memory_order_acquire);
}
inline void reset_alive_peak(MadeKind kind) {
  alive_counters(kind).peak.store(alive_count(kind), std::memory_order_release);
}

// `value` as its users receive it: counted alive now and let go when its last user lets it go,
// while counting is on. Costs one small allocation a value, so only for the kinds counts_alive
// names (fonts and their parts), never objects.
template <typename V>
std::shared_ptr<const V> counted_alive(MadeKind kind, std::shared_ptr<const V> value) {
  if (!value || !counts_alive(kind)) return value;
  AliveCounters& c = alive_counters(kind);
  const std::uint64_t now = c.handed_out.fetch_add(1, std::memory_order_acq_rel) + 1 -
                            c.let_go.load(std::memory_order_acquire);
  std::uint64_t peak = c.peak.load(std::memory_order_relaxed);
  while (now > peak && !c.peak.compare_exchange_weak(peak, now, std::memory_order_acq_rel)) {
  }
  const V* raw = value.get();
  // When the hold cannot be allocated, the deleter runs at once: counted let go, value freed.
  return std::shared_ptr<const V>(raw, [&c, hold = std::move(value)](const V*) mutable {
    hold.reset();
    c.let_go.fetch_add(1, std::memory_order_acq_rel);
  });
}

}  // namespace quarnel
