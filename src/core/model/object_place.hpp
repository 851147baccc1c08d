// Where a value read from the file is written: the key that caches of structures made from it
// (encodings, width tables, text maps, functions, colour spaces, property lists) share it by.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/object.hpp"
#include "utils/source_key.hpp"

namespace quarnel {

// The place of `value`, written under `key` in the dictionary (or stream dictionary) whose place
// is `holder`: a reference starts a key of its own at the object it names, so that a value is
// found by one key however many dictionaries name it; a value written in place extends its
// holder's key, and has none where its holder has none (made in memory, or read from a content
// stream).
inline std::optional<SourceKey> place_of(const std::optional<SourceKey>& holder,
                                         std::string_view key, const PDFObject& value) {
  if (const PDFObjRef* r = value.if_ref()) return SourceKey::object(r->objid);
  if (!holder) return std::nullopt;
  return holder->key(key);
}

// The place of `value`, item `index` of the array whose place is `holder`.
inline std::optional<SourceKey> place_of_item(const std::optional<SourceKey>& holder,
                                              std::size_t index, const PDFObject& value) {
  if (const PDFObjRef* r = value.if_ref()) return SourceKey::object(r->objid);
  if (!holder) return std::nullopt;
  return holder->item(index);
}

}  // namespace quarnel
