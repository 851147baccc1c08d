// Entries read through references. A reader that takes a dictionary's entries as they stand
// would see a value given by reference as absent; these follow the entries such a reader uses in
// a copy, so that the reader itself stays as it is and a direct value is read exactly as before.
// A reference that cannot be resolved stays as it is, and so does one that leads to a stream:
// stream readers load it themselves as they decode it. Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "model/color_space.hpp"  // ObjectResolver, follow_refs
#include "model/object.hpp"

namespace quarnel {

// `v` replaced by the value its chain of references leads to; true when it changed. A value
// larger than limits::kMaxFollowedValueSize stays a reference: readers are called once a page,
// and no entry they read is near that size, so a large array named by every page of a book is
// never copied once a page.
bool follow_value(PDFObject& v, const ObjectResolver& resolve);

// When `v` is an array, each item that is a reference to a number, boolean, name, string or
// null replaced by that value. Items that lead to arrays, dictionaries or streams stay
// references: their readers follow them, and copying each would let a small file name one
// large array many times over. True when anything changed.
bool follow_items(PDFObject& v, const ObjectResolver& resolve);

// follow_value, then follow_items.
bool follow_value_and_items(PDFObject& v, const ObjectResolver& resolve);

// follow_value_and_items on each of `keys` present in `d`; true when any entry changed.
bool follow_entries(PDFDict& d, std::span<const std::string_view> keys,
                    const ObjectResolver& resolve);
inline bool follow_entries(PDFDict& d, std::initializer_list<std::string_view> keys,
                           const ObjectResolver& resolve) {
  return follow_entries(d, std::span<const std::string_view>(keys.begin(), keys.size()), resolve);
}

}  // namespace quarnel
