/*
 * Replaces references inside a dictionary's entries with copies of what they lead to, editing the
 * values in place. Each entry is followed first as a whole, within a size budget, and then item by
 * item if it is an array, where only scalars are taken. Whatever can't be loaded or isn't accepted
 * stays a reference, and the result tells whether anything was replaced.
 */
#include "model/followed_entries.hpp"

#include <memory>
#include <vector>

#include "limits.hpp"

namespace quarnel {

namespace {

bool is_scalar(const PDFObject& v) {
  switch (v.type()) {
    case PDFObject::Type::Null:
    case PDFObject::Type::Bool:
    case PDFObject::Type::Int:
    case PDFObject::Type::Real:
    case PDFObject::Type::Name:
    case PDFObject::Type::String:
      return true;
    default:
      return false;
  }
}

// Whether `v` holds at most `budget` values, counting those inside its arrays and
// dictionaries; `budget` is spent on the way.
bool small(const PDFObject& v, std::size_t& budget) {
  // The budget is shared by the whole tree, so it bounds the recursion depth as well as the count.
  // [1 2 3] spends 4: the array and its items. A nested reference costs 1 and isn't followed.
  if (budget == 0) return false;
  --budget;
  if (const PDFArray* a = v.if_array()) {
    for (const PDFObject& item : *a)
      if (!small(item, budget)) return false;
  } else if (const PDFDict* d = v.if_dict()) {
    for (const auto& [key, item] : *d)
      if (!small(item, budget)) return false;
  }
  return true;
}

// What `v`'s chain of references leads to, when it is resolved and passes `accept`.
template <typename Accept>
bool replace_ref(PDFObject& v, const ObjectResolver& resolve, Accept accept) {
  if (v.if_ref() == nullptr || !resolve) return false;
  std::vector<std::shared_ptr<const PDFObject>> hold;
  const PDFObject* target = follow_refs(&v, resolve, hold, limits::kMaxResolveDepth);
  if (target == nullptr || !accept(*target)) return false;
  // The target is owned through `hold`, which goes away on return, so `v` gets a copy of its own.
  PDFObject copy = *target;
  v = std::move(copy);
  return true;
}

}  // namespace

bool follow_value(PDFObject& v, const ObjectResolver& resolve) {
  return replace_ref(v, resolve, [](const PDFObject& t) {
    std::size_t budget = limits::kMaxFollowedValueSize;
    return t.if_stream() == nullptr && small(t, budget);
  });
}

bool follow_items(PDFObject& v, const ObjectResolver& resolve) {
  bool changed = false;
  if (PDFArray* a = v.if_array()) {
    for (PDFObject& item : *a) changed |= replace_ref(item, resolve, is_scalar);
  }
  return changed;
}

bool follow_value_and_items(PDFObject& v, const ObjectResolver& resolve) {
  // The order matters: an entry that refers to [6 0 R 2] must become that array before its items
  // can be followed, giving [1 2] if object 6 is 1. Calling `follow_items` first in the return
  // keeps `||` from skipping it.
  const bool changed = follow_value(v, resolve);
  return follow_items(v, resolve) || changed;
}

bool follow_entries(PDFDict& d, std::span<const std::string_view> keys,
                    const ObjectResolver& resolve) {
  bool changed = false;
  for (std::string_view key : keys) {
    if (PDFObject* v = d.get_mut(key)) changed |= follow_value_and_items(*v, resolve);
  }
  return changed;
}

}  // namespace quarnel
