// How many times each kind of structure has been made from the file, process-wide: a relaxed
// counter a make, so that tests can hold the rule that each structure is made once per
// document from where it is written, by counting work rather than timing it. Counts only grow;
// a test reads the difference over a call run on one worker.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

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
inline std::uint64_t made_count(MadeKind kind) {
  return made_counter(kind).load(std::memory_order_relaxed);
}

}  // namespace quarnel
