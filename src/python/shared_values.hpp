// Python values that the pages of one document share: a shared resource dictionary's
// `resources`, and each entry of `attrs` or annotation of `annots` whose value is an indirect
// object or a page-tree node's own value. Each is converted once and is one Python object for
// every live page that reaches it. The cache keeps a value only while something outside it holds
// the value too: pages hand back the keys they used when they go, a key whose value is still
// held then is looked at again later (when values are stored, and after each garbage
// collection), and all entries are looked over now and then, so reading pages one at a time
// costs one page's values, not the book's. A key waits at most once, and a value that CPython
// holds anyway (None, True, a small int, a one-character str) is not kept at all: it is the same
// object wherever it is made and would never look unused, so a document read for ever holds
// what its live pages and the caller hold, no more. Guarded by the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarnel::python {

namespace py = pybind11;

// What a shared value is: a page's `resources`, one entry of its `attrs`, one annotation of its
// `annots`; and what makes pages share it: a reference (its object number), a page-tree node's
// own value (the node's object number, the catalog's node having no number), or a direct item of
// an annotation array that is itself an indirect object (the array's number and the index).
enum class SharedKind : std::uint8_t { Resources, AttrsEntry, Annotation };
enum class SharedBy : std::uint8_t { Reference, Node, Catalog, ArrayItem };

// Small, since a page keeps the keys it used (a page may list thousands of annotations).
struct SharedKey {
  SharedKind kind = SharedKind::Resources;
  SharedBy by = SharedBy::Reference;
  std::uint32_t objid = 0;
  // By reference: 1 for a page's own "Parent" entry, which converts apart (it stays a
  // reference), else 0. A node's value: which of its values. An array item: its index.
  std::uint32_t index = 0;
  friend bool operator==(const SharedKey&, const SharedKey&) = default;
};

struct SharedKeyHash {
  std::size_t operator()(const SharedKey& k) const noexcept {
    const std::uint64_t a = (static_cast<std::uint64_t>(k.kind) << 40) |
                            (static_cast<std::uint64_t>(k.by) << 32) | k.index;
    return std::hash<std::uint64_t>{}((a * 0x9e3779b97f4a7c15ULL) ^ k.objid);
  }
};

// The references one conversion expanded ((objid << 32) | genno), in order, the one it was made
// for first; or none, for a value not made for a reference. Most values name no reference but
// their own, so one reference is held in place, without an allocation.
class ExpandedRefs {
 public:
  ExpandedRefs() = default;
  // `keys` must not be empty.
  explicit ExpandedRefs(std::span<const std::uint64_t> keys) : set_(true) {
    if (keys.size() == 1)
      one_ = keys.front();
    else
      many_ = std::make_shared<const std::vector<std::uint64_t>>(keys.begin(), keys.end());
  }
  explicit operator bool() const { return set_; }
  std::uint64_t front() const { return many_ ? many_->front() : one_; }
  // Valid while this object lives.
  std::span<const std::uint64_t> all() const {
    if (!set_) return {};
    return many_ ? std::span<const std::uint64_t>(*many_) : std::span<const std::uint64_t>(&one_, 1);
  }

 private:
  std::uint64_t one_ = 0;
  std::shared_ptr<const std::vector<std::uint64_t>> many_;
  bool set_ = false;
};

class SharedValues {
 public:
  SharedValues() = default;
  SharedValues(const SharedValues&) = delete;
  SharedValues& operator=(const SharedValues&) = delete;
  ~SharedValues();

  struct Entry {
    py::object value;
    std::size_t counted = 0;  // values its conversion made, charged to each page's bound
    // For the value of a reference met inside a page's values: every reference its conversion
    // expanded, that reference first (see SharedRefValues); none for the other values.
    ExpandedRefs expanded;
    bool waiting = false;     // its key is in the waiting list
  };

  // Whether the cache would keep `value`: not one that something else holds the moment it is
  // made (CPython's own None, booleans, small ints and one-character strings), which is the
  // same object on every page without the cache and would never look unused in it.
  static bool keeps(const py::object& value);

  // The stored entry, or null. Valid until the next call into Python.
  const Entry* find(const SharedKey& key) const;
  // Stores `entry` unless another store came first (converting runs Python code, which may
  // store the same key meanwhile); gives the stored entry, valid until the next call into Python.
  const Entry& store(const SharedKey& key, Entry entry);
  // Drops each of `keys` that nothing outside the cache holds any more; the others wait to be
  // looked at again (a caller may hold a page's values after the page is gone).
  void release(const std::vector<SharedKey>& keys);
  // Looks at up to `limit` of the waiting keys again, dropping those nothing holds any more.
  void look_again(std::size_t limit);

  // The Python document this cache belongs to, kept alive while values are let go, so that a
  // value held only by another value just let go (a shared object inside a shared object) goes
  // in the same step. Borrowed: the cache lives inside it.
  void set_owner(PyObject* owner) { owner_ = owner; }

  std::size_t size() const { return values_.size(); }
  std::size_t waiting() const { return waiting_.size(); }
  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  // Drops every entry that nothing outside the cache holds.
  void sweep();
  // Looks at up to `limit` waiting keys once each, dropping the values nothing holds, each let
  // go at once (the owner must be kept alive by the caller); true when one was dropped.
  bool look_pass(std::size_t& limit);
  void set_waiting(bool waiting);

  std::unordered_map<SharedKey, Entry, SharedKeyHash> values_;
  // The next size at which every entry is looked over: twice the entries in use after a look,
  // so the looks cost a constant amount per entry stored.
  std::size_t sweep_at_ = 64;
  // Keys handed back while their values were still held, looked at again a few at a time from
  // `next_`, so that a caller holding many values costs a constant amount per look. Each key of
  // an entry whose `waiting` is set, once; no other.
  std::vector<SharedKey> waiting_;
  std::size_t next_ = 0;
  bool registered_ = false;
  PyObject* owner_ = nullptr;
};

// Adds the garbage collector's callback that looks at the waiting keys of every document again
// once a collection ends. Called once, when the module is imported.
void install_shared_values_look(py::module_& m);
// How many documents' caches that callback walks.
std::size_t shared_values_caches_waiting();

// The shared keys one page used, handed back to its document's cache when the page goes (after
// the page's own values are gone), so that what only that page used is dropped with it. Declare
// it after the document handle and before the values in the page, so that it is destroyed after
// the values and before the handle. Borrows the cache, which the page's document handle keeps.
class SharedUse {
 public:
  SharedUse() = default;
  SharedUse(SharedUse&& other) noexcept
      : cache_(std::exchange(other.cache_, nullptr)), keys_(std::move(other.keys_)) {}
  SharedUse& operator=(SharedUse&& other) noexcept {
    if (this != &other) {
      give_back();
      cache_ = std::exchange(other.cache_, nullptr);
      keys_ = std::move(other.keys_);
    }
    return *this;
  }
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;
  ~SharedUse() { give_back(); }

  void add(SharedValues& cache, SharedKey key);
  // Hands the keys back now; the page's values using them must be gone already.
  void give_back();

 private:
  SharedValues* cache_ = nullptr;
  std::vector<SharedKey> keys_;
};

}  // namespace quarnel::python
