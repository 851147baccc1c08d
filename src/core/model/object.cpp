/*
 * Keeps dictionaries as vectors sorted by key with no key twice, and hands out the payload of a
 * value or a type error naming what was expected and what was found. Lookups and edits of a
 * dictionary go through lower_bound, so they depend on the order that from_entries, set and erase
 * keep. An array may be held as shared packed numbers: const readers get objects built once and
 * cached beside the numbers, while mutable access first turns the value into an array of its own.
 */
#include "model/object.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace quarnel {

namespace {
// Indexed by PDFObject::Type, so the order must follow that enum. Arrays kept as numbers need no
// name here, as type() reports them as Array.
constexpr const char* kTypeNames[] = {"null",   "bool",  "int",  "real",   "name",
                                      "string", "array", "dict", "stream", "ref"};
}

// ---- PDFDict ----

PDFDict PDFDict::from_entries(std::vector<Entry>&& entries) {
  PDFDict d;
  const std::size_t n = entries.size();
  // Most dictionaries have a few keys, often in order already: their order is found by sorting
  // positions, so that each entry moves once, straight into place, and nothing is allocated but
  // the result.
  constexpr std::size_t kSmall = 24;
  if (n <= kSmall) {
    // Left uninitialised: only the first n positions are written and read.
    std::array<std::uint8_t, kSmall> order;
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint8_t>(i);
    // An entry moves past greater keys only, so equal keys keep file order.
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint8_t at = order[i];
      std::size_t j = i;
      // Keys B, A, B start as order 0, 1, 2. A moves ahead of the first B, giving 1, 0, 2; the
      // second B is not less than the first and stays. The loop below then takes A, skips position
      // 0 and keeps position 2, the later B.
      for (; j > 0 && entries[at].first < entries[order[j - 1]].first; --j) order[j] = order[j - 1];
      order[j] = at;
    }
    d.entries_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Of a key given more than once the later value wins.
      if (i + 1 < n && entries[order[i + 1]].first == entries[order[i]].first) continue;
      // The duplicate test looks only at this entry and the next, so it never reads a key already
      // moved from.
      d.entries_.push_back(std::move(entries[order[i]]));
    }
    return d;
  }
  // Stable sort keeps file order among equal keys, so the last of a run is the later value.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
  d.entries_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    d.entries_.push_back(std::move(entries[i]));
  }
  return d;
}

// Index of the first key not less than `key`, or size() when every key is less. With keys A and C,
// B gives 1 and D gives 2, so callers must check both the range and equality before using the
// entry.
std::size_t PDFDict::lower_bound(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.first < k; });
  return static_cast<std::size_t>(it - entries_.begin());
}

const PDFObject* PDFDict::get(std::string_view key) const {
  const Entry* e = entry(key);
  return e ? &e->second : nullptr;
}

// The pointer leads into entries_; inserting or erasing a key may leave it dangling.
const PDFDict::Entry* PDFDict::entry(std::string_view key) const {
  std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) return &entries_[i];
  return nullptr;
}

// Gives out the value alone, never the key, so a writer cannot disturb the sort order.
PDFObject* PDFDict::get_mut(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) return &entries_[i].second;
  return nullptr;
}

// A key whose value is the null object counts as present and ends the search.
const PDFObject* PDFDict::get_any(std::initializer_list<std::string_view> keys) const {
  for (auto k : keys)
    if (const PDFObject* v = get(k)) return v;
  return nullptr;
}

void PDFDict::set(std::string key, PDFObject value) {
  std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_[i].second = std::move(value);
    return;
  }
  // Inserting at the lower bound keeps the vector sorted. The key is moved only here, after the
  // search and the comparison have finished with it.
  entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(i), std::move(key),
                   std::move(value));
}

bool PDFDict::erase(std::string_view key) {
  std::size_t i = lower_bound(key);
  if (i < entries_.size() && entries_[i].first == key) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// ---- PDFObject ----

PDFObject::StreamBox::StreamBox(const StreamBox& other)
    : ptr(other.ptr ? std::make_unique<PDFStream>(*other.ptr) : nullptr) {}

PDFObject::StreamBox& PDFObject::StreamBox::operator=(const StreamBox& other) {
  // The copy is complete before the old stream is released, so a failed allocation leaves this box
  // as it was.
  if (this != &other) ptr = other.ptr ? std::make_unique<PDFStream>(*other.ptr) : nullptr;
  return *this;
}

// Defined here because PDFStream is still incomplete where the header declares StreamBox, and
// deleting it needs the full type.
PDFObject::StreamBox::~StreamBox() = default;

const char* PDFObject::type_name() const { return kTypeNames[static_cast<std::size_t>(type())]; }

// The shared numbers are left untouched, so other objects holding them do not see what the writer
// changes. Items are made one by one instead of through items(), which would also fill the shared
// cache.
PDFArray* PDFObject::if_array() {
  if (auto* p = std::get_if<kNumbersIndex>(&v_)) {
    const PDFNumbers& numbers = **p;
    PDFArray items;
    items.reserve(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) items.push_back(numbers.item(i));
    // Must come after the loop: emplace drops this object's hold on the numbers, perhaps the last
    // one, and `numbers` refers to them.
    v_.emplace<6>(std::move(items));
  }
  return std::get_if<6>(&v_);
}

// ---- PDFNumbers ----

PDFNumbers::~PDFNumbers() { delete items_.load(std::memory_order_acquire); }

PDFObject PDFNumbers::item(std::size_t i) const {
  // The bit decides the type: 3.0 with its bit set comes back as Int 3, with it clear as Real 3.0.
  if (is_int(i)) return PDFObject::make_int(static_cast<std::int64_t>(values_[i]));
  return PDFObject::make_real(values_[i]);
}

const PDFArray& PDFNumbers::items() const {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished array.
  if (const PDFArray* made = items_.load(std::memory_order_acquire)) return *made;
  auto fresh = std::make_unique<PDFArray>();
  fresh->reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) fresh->push_back(item(i));
  // Two threads may both make them: the first to publish wins, the other lets its own go.
  const PDFArray* expected = nullptr;
  if (items_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
    // Ownership passes to items_, and the destructor deletes the array; the reference lasts as
    // long as these numbers do.
    return *fresh.release();
  }
  // The failed exchange has put the winner's pointer in `expected`.
  return *expected;
}

std::uint64_t PDFNumbers::bytes() const {
  // The items as objects count whether made or not: any reader may make them later, and what
  // holds the numbers measured them once.
  return sizeof(PDFNumbers) + sizeof(PDFArray) + values_.capacity() * sizeof(double) +
         ints_.capacity() * sizeof(std::uint64_t) + values_.size() * sizeof(PDFObject);
}

Result<bool> PDFObject::as_bool() const {
  if (auto* p = if_bool()) return *p;
  return fail(PdfError::type_error("bool", type_name()));
}

Result<std::int64_t> PDFObject::as_int() const {
  if (auto* p = if_int()) return *p;
  return fail(PdfError::type_error("int", type_name()));
}

Result<double> PDFObject::as_num() const {
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (auto* p = if_int()) return static_cast<double>(*p);
  if (auto* p = if_real()) return *p;
  return fail(PdfError::type_error("number", type_name()));
}

std::optional<double> PDFObject::number() const {
  if (auto* p = if_int()) return static_cast<double>(*p);
  if (auto* p = if_real()) return *p;
  return std::nullopt;
}

// The view points into this object's own text, so it must not outlive the object or a change to
// it.
Result<std::string_view> PDFObject::as_name() const {
  if (auto* p = if_name()) return std::string_view(*p);
  return fail(PdfError::type_error("name", type_name()));
}

Result<std::string_view> PDFObject::as_string() const {
  if (auto* p = if_string()) return std::string_view(*p);
  return fail(PdfError::type_error("string", type_name()));
}

// On an array kept as numbers this builds and caches the item objects; number readers avoid that
// cost with if_numbers().
Result<const PDFArray*> PDFObject::as_array() const {
  if (auto* p = if_array()) return p;
  return fail(PdfError::type_error("array", type_name()));
}

Result<const PDFDict*> PDFObject::as_dict() const {
  if (auto* p = if_dict()) return p;
  return fail(PdfError::type_error("dict", type_name()));
}

Result<const PDFStream*> PDFObject::as_stream() const {
  if (auto* p = if_stream()) return p;
  return fail(PdfError::type_error("stream", type_name()));
}

Result<PDFObjRef> PDFObject::as_ref() const {
  if (auto* p = if_ref()) return *p;
  return fail(PdfError::type_error("ref", type_name()));
}

}  // namespace quarnel
