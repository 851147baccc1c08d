// One cross-reference section (ISO 32000-1, 7.5.4 and 7.5.8): where each object of the file
// lies, with the section's own trailer. Sections are never merged; the document looks objects
// up in them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "model/object.hpp"

namespace quarnel {

// How many entries a cross-reference reader reads between two looks at the opening's cancel
// token: a few milliseconds of work.
inline constexpr std::uint64_t kEntriesPerCancelLook = 65536;

struct XRefEntry {
  // Byte offset of the object header, or the index inside the object stream when `in_stream`.
  std::size_t offset = 0;
  std::uint32_t genno = 0;
  bool in_stream = false;
  std::optional<std::uint32_t> stream_objid;
};

class XRef {
 public:
  XRef() = default;

  std::optional<XRefEntry> get_pos(std::uint32_t objid) const {
    auto it = offsets.find(objid);
    if (it == offsets.end()) return std::nullopt;
    return it->second;
  }
  // Sorted ascending.
  std::vector<std::uint32_t> get_objids() const;

  std::unordered_map<std::uint32_t, XRefEntry> offsets;
  PDFDict trailer;
  bool is_fallback = false;
};

}  // namespace quarnel
