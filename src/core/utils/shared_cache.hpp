// A per-document cache of structures made from the file (encodings, width tables, text maps,
// functions, converted property lists, objects), shared by every user of a structure. What a
// user still holds is always found again (the cache keeps a weak reference to every value it
// handed out), so a value in use is never made a second time beside the copy in use, however
// large it is; on top of that recently used values are kept, up to a bound in bytes and in
// count, so that a value whose users come and go is not made again for each. Past that bound
// values are let go one at a time, never the cache emptied whole. A value that alone passes the
// bound in bytes is not put among the recent: the most recently used such value has a place of
// its own beside them (one value), so that it neither empties the recent set nor is made again
// for each of its users taking turns.
//
// The recent set is two parts (see utils/page_hold.hpp for the page generation):
// - the values handed out since the oldest page in flight or the page just laid out began
//   (what those pages use), least recently used let go first past the bound;
//   outside any page, every value is one of these, and the set is a plain least-recently-used
//   one;
// - the values no page used since, kept up to what the first part leaves of the bound, and at
//   least half of it. Past that, the value that left the first part last goes first: pages that
//   take turns over more values than the set holds then keep finding the same values in it,
//   and make only those past the bound, where letting the oldest go would let go of each value
//   just before its next page asks for it, and make every one of them again for every page.
// A cache whose values a page takes (page_held) also records each value it hands out on the
// thread's open page hold, which keeps a page's values until the page after it has ended.
//
// A value may name parts that other values of the set share (a font's width table and text
// map): each part counts once in each part of the set, whatever the number of values holding it.
//
// The lock is held only to look up and to insert, never while a value is made: two threads that
// miss at once may both make it, and the first one inserted is kept and handed to both. The one
// exception is a key whose value was once found past the bound in bytes (the key is remembered
// as long as the document lives, as it costs only its key beside a make of that size): it is
// made by one thread at a time, and another thread that misses it while it is being made waits
// for that make and shares it, so that workers taking turns over a value too large for the
// recent set do not each hold a copy of it. Any other key is made without waiting, as making
// every value one thread at a time would make workers meeting thousands of small values queue
// for the lock. A thread waits only when it is making nothing of this cache itself, so two
// makes never wait on each other. A value
// whose making reaches its own key (a reference cycle) simply misses again and is bounded by
// the limits of whatever reads it. A made value may be null ("nothing usable here"); that answer
// is remembered as long as the document lives, as its key is all it costs.
//
// Safe to call from any thread. Values are released outside the lock: releasing one may free
// buffers whose owners take locks of their own.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/adaptive_mutex.hpp"
#include "utils/made_counts.hpp"
#include "utils/pointer_counts.hpp"
#include "utils/page_hold.hpp"
#include "utils/thread_state.hpp"

namespace quarnel {

namespace shared_cache_detail {
// How many makes of any shared cache the calling thread is inside. Defined out of line: as an
// inline thread-local of this header, the sanitizer build read its initial-exec slot as null.
int& makes_here() noexcept;
}  // namespace shared_cache_detail

template <typename K, typename V, typename Hash = std::hash<K>>
class SharedCache {
 public:
  // A part the value shares with other values (its address) and about what it costs.
  struct SharedPart {
    const void* id = nullptr;
    std::uint64_t bytes = 0;
  };
  static constexpr std::size_t kMaxSharedParts = 3;

  // What making a value gave, and about what it costs to hold.
  struct Made {
    std::shared_ptr<const V> value;
    // What the value holds beside its shared parts.
    std::uint64_t bytes = 0;
    // False when the value is right for this maker only (made where some outer bound cut it
    // short): it is handed back and not kept, so that the key's own value is made for others.
    bool keep = true;
    std::array<SharedPart, kMaxSharedParts> parts{};
  };

  // `kind` is what the values are, for the process-wide counts of what was made and, for the
  // kinds whose holds are counted, of what is alive. `counted` false: the makers count their
  // values themselves (a cache in front of a maker that counts).
  // `page_held`: the values are a page's (fonts, their parts, property lists, colour spaces),
  // held by the page hold open on the thread that takes them.
  SharedCache(MadeKind kind, std::uint64_t max_recent_bytes, std::size_t max_recent_count,
              bool counted = true, bool page_held = false)
      : kind_(kind),
        max_bytes_(max_recent_bytes),
        max_count_(max_recent_count),
        counted_(counted),
        page_held_(page_held) {}
  SharedCache(const SharedCache&) = delete;
  SharedCache& operator=(const SharedCache&) = delete;

  // The value of `key`, made by `make()` (returning Made) on a miss.
  template <typename Make>
  std::shared_ptr<const V> get_or_make(const K& key, Make&& make) {
    // Declared first, so that what leaves the cache is released after the lock.
    std::vector<std::shared_ptr<const V>> released;
    std::shared_ptr<const V> out;
    Node* making = nullptr;
    {
      std::unique_lock lock(mu_);
      for (;;) {
        auto it = entries_.find(key);
        if (it != entries_.end() && found(&*it, out, released)) {
          if (page_held_) PageHold::record(out);
          return out;
        }
        // A value once found past the bound: made by one thread at a time.
        if (it == entries_.end() || !it->second.large) break;
        if (!it->second.making) {
          it->second.making = true;
          making = &*it;
          break;
        }
        if (making_here() > 0) break;
        made_elsewhere_.wait(lock);
      }
    }
    // Whatever way the make ends, threads waiting for it go on (and one of them makes it when
    // it was not kept).
    struct Done {
      SharedCache& cache;
      Node* node;
      ~Done() {
        --making_here();
        if (node == nullptr) return;
        {
          std::lock_guard lock(cache.mu_);
          node->second.making = false;
        }
        cache.made_elsewhere_.notify_all();
      }
    };
    ++making_here();
    Done done{*this, making};
    out = put(key, make());
    if (page_held_) PageHold::record(out);
    return out;
  }

  // Keeps `made`, a value of `key` the caller made without looking the key up first, unless
  // another value of the key can still be had: that one is handed back and everybody shares it.
  std::shared_ptr<const V> put(const K& key, Made made) { return keep(key, std::move(made), nullptr); }

  // The keys and values the recent set let go to make room for a value.
  using LetGo = std::vector<std::pair<K, std::shared_ptr<const V>>>;
  // As put(), giving in `let_go` what the recent set let go to make room for `made`: the caller
  // may still read those values before releasing them (outside the lock).
  std::shared_ptr<const V> put(const K& key, Made made, LetGo& let_go) {
    return keep(key, std::move(made), &let_go);
  }

  // Keeps `made` as the value of `key` in the place of whatever value the key had, which its
  // users still hold and new users no longer find.
  std::shared_ptr<const V> replace(const K& key, Made made) {
    std::vector<std::shared_ptr<const V>> released;
    std::lock_guard lock(mu_);
    return insert(key, std::move(made), released, true);
  }

  // The value of `key` when it can be had without making it (`found` false otherwise).
  std::shared_ptr<const V> find(const K& key, bool& found) {
    std::vector<std::shared_ptr<const V>> released;
    std::shared_ptr<const V> out;
    {
      std::lock_guard lock(mu_);
      found = lookup(key, out, released);
    }
    if (found && page_held_) PageHold::record(out);
    return out;
  }

  // How many times a value was made (both makers of a race count).
  std::uint64_t made() const { return made_.load(std::memory_order_relaxed); }
  // Keys whose value can be found without making it: alive, recent or remembered as null.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& [k, e] : entries_) n += e.null || !e.weak.expired();
    return n;
  }
  // For a forked child only: whether no thread held the lock at the fork, so that the cache is
  // whole. One that is not must be abandoned, never touched again.
  bool whole_after_fork() {
    if (!mu_.try_lock()) return false;
    mu_.unlock();
    return true;
  }
  // The cache's lock, for tests that fork while another thread holds it.
  AdaptiveMutex& mutex_for_tests() const { return mu_; }
  // How many values the cache itself holds: the recent ones and the one too large for them.
  std::size_t recent_count() const {
    std::lock_guard lock(mu_);
    return hot_.count + cold_.count + (oversized_ != nullptr);
  }
  // What the recently used values held by the cache itself cost.
  std::uint64_t recent_bytes() const {
    std::lock_guard lock(mu_);
    return hot_.bytes + cold_.bytes;
  }
  // Of those, the values that no page in flight nor the page just laid out used.
  std::size_t cold_count() const {
    std::lock_guard lock(mu_);
    return cold_.count;
  }

 private:
  struct Entry;
  using Map = std::unordered_map<K, Entry, Hash>;
  // Pointers to the map's nodes, which stay put when the map rehashes (iterators do not).
  using Node = typename Map::value_type;
  struct Entry {
    std::weak_ptr<const V> weak;
    bool null = false;
    // Held in the place of the value too large for the recent set, not among the recent.
    bool oversized = false;
    // While among the recent: the cache's own reference, its neighbours in its part's order
    // (oldest first), which part, the page generation it was last handed out in, and its
    // cost. The order is threaded through the entries themselves, so that keeping a value
    // allocates nothing beside its entry.
    std::shared_ptr<const V> strong;
    Node* older = nullptr;
    Node* newer = nullptr;
    bool cold = false;
    // Its value was found past the bound in bytes: made by one thread at a time (and the entry
    // kept by the sweeps), and being made now.
    bool large = false;
    bool making = false;
    std::uint64_t generation = 0;
    std::uint64_t bytes = 0;
    std::array<SharedPart, kMaxSharedParts> parts{};
    // Which parts are counted through the part's count of holders (the others, for want of
    // memory to count them so, in full).
    std::uint8_t parts_shared = 0;
  };
  // One part of the recent set, from its oldest value to its newest.
  struct Part {
    Node* oldest = nullptr;
    Node* newest = nullptr;
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    // How many of this part's values hold each shared part.
    PointerCounts holders;
  };

  std::shared_ptr<const V> keep(const K& key, Made made, LetGo* let_go) {
    std::vector<std::shared_ptr<const V>> released;
    made_.fetch_add(1, std::memory_order_relaxed);
    if (counted_) {
      count_made(kind_);
      if (counts_alive(kind_)) made.value = counted_alive(kind_, std::move(made.value));
    }
    if (!made.keep) return std::move(made.value);
    std::lock_guard lock(mu_);
    let_go_ = let_go;
    struct Reset {
      LetGo*& to;
      ~Reset() { to = nullptr; }
    } reset{let_go_};
    return insert(key, std::move(made), released);
  }

  // Under the lock: the made value of `key` kept, or the value another thread kept first; with
  // `replace`, the made value in the place of the key's.
  std::shared_ptr<const V> insert(const K& key, Made made,
                                  std::vector<std::shared_ptr<const V>>& released,
                                  bool replace = false) {
    auto [it, inserted] = entries_.try_emplace(key);
    std::shared_ptr<const V> out;
    Entry& e = it->second;
    if (replace && e.strong) {
      if (e.oversized) {
        released.push_back(std::move(e.strong));  // may fail: nothing changed yet
        e.strong = nullptr;
        e.oversized = false;
        oversized_ = nullptr;
      } else {
        let_go(&*it, released);
      }
    }
    // Another thread may have made it meanwhile: its value is the one everybody shares.
    if (!replace && !inserted && found(&*it, out, released)) {
      released.push_back(std::move(made.value));
      return out;
    }
    out = made.value;
    e.weak = made.value;
    e.null = made.value == nullptr;
    e.parts = made.parts;
    if (!e.null) keep_recent(&*it, std::move(made.value), made.bytes, released);
    if (inserted) maybe_sweep();
    return out;
  }

  // Under the lock: true when `key` is known, with its value (null when remembered as null).
  bool lookup(const K& key, std::shared_ptr<const V>& out,
              std::vector<std::shared_ptr<const V>>& released) {
    auto it = entries_.find(key);
    return it != entries_.end() && found(&*it, out, released);
  }

  // Under the lock: true when the entry of `node` still gives a value, with that value.
  bool found(Node* node, std::shared_ptr<const V>& out,
             std::vector<std::shared_ptr<const V>>& released) {
    Entry& e = node->second;
    if (e.null) {
      out = nullptr;
      return true;
    }
    if (e.strong) {
      out = e.strong;
      if (e.oversized) return true;
      if (!e.cold) {
        // Already among the pages' values: only its place and generation change, not what the
        // part counts.
        to_newest(hot_, node);
        e.generation = page_generation();
        return true;
      }
      unlink(node);
      link_hot(node);
      trim(released);
      return true;
    }
    // Let go by the recent set but still held by a user: found again and made recent again.
    out = e.weak.lock();
    if (!out) return false;
    keep_recent(node, out, e.bytes, released);
    return true;
  }

  void link(Part& part, Node* node) {
    Entry& e = node->second;
    e.older = part.newest;
    e.newer = nullptr;
    if (part.newest != nullptr) part.newest->second.newer = node;
    part.newest = node;
    if (part.oldest == nullptr) part.oldest = node;
    ++part.count;
    part.bytes += e.bytes;
    e.parts_shared = 0;
    for (std::size_t i = 0; i < kMaxSharedParts; ++i) {
      const SharedPart& p = e.parts[i];
      if (p.id == nullptr) continue;
      try {
        if (part.holders.add(p.id)) part.bytes += p.bytes;
        e.parts_shared |= static_cast<std::uint8_t>(1u << i);
      } catch (const std::bad_alloc&) {
        part.bytes += p.bytes;
      }
    }
  }
  // Moves `node`, linked in `part`, to its newest place.
  void to_newest(Part& part, Node* node) {
    Entry& e = node->second;
    if (part.newest == node) return;
    (e.older != nullptr ? e.older->second.newer : part.oldest) = e.newer;
    e.newer->second.older = e.older;
    e.older = part.newest;
    e.newer = nullptr;
    part.newest->second.newer = node;
    part.newest = node;
  }
  // Among the values of the pages in flight and the page just laid out, as the newest.
  void link_hot(Node* node) {
    node->second.cold = false;
    node->second.generation = page_generation();
    link(hot_, node);
  }
  void unlink(Node* node) {
    Entry& e = node->second;
    Part& part = e.cold ? cold_ : hot_;
    (e.older != nullptr ? e.older->second.newer : part.oldest) = e.newer;
    (e.newer != nullptr ? e.newer->second.older : part.newest) = e.older;
    e.older = e.newer = nullptr;
    --part.count;
    part.bytes -= e.bytes;
    for (std::size_t i = 0; i < kMaxSharedParts; ++i) {
      const SharedPart& p = e.parts[i];
      if (p.id == nullptr) continue;
      if ((e.parts_shared & (1u << i)) == 0) {
        part.bytes -= p.bytes;
        continue;
      }
      if (part.holders.remove(p.id)) part.bytes -= p.bytes;
    }
  }
  // Lets the recent value of `node` go. Releasing is the one step that allocates (a place in
  // `released`): it comes before the value leaves its entry, so that when memory runs out the
  // entry still holds it, in place.
  void let_go(Node* node, std::vector<std::shared_ptr<const V>>& released) {
    Entry& e = node->second;
    if (let_go_ != nullptr)
      let_go_->emplace_back(node->first, e.strong);
    else
      released.push_back(e.strong);
    e.strong = nullptr;
    unlink(node);
  }

  void keep_recent(Node* node, std::shared_ptr<const V> value, std::uint64_t bytes,
                   std::vector<std::shared_ptr<const V>>& released) {
    Entry& e = node->second;
    std::uint64_t whole = bytes;
    for (const SharedPart& p : e.parts) whole += p.bytes;
    if (whole > max_bytes_) {
      e.large = true;
      if (oversized_ != nullptr && oversized_ != node) {
        Entry& old = oversized_->second;
        // May fail: nothing changed yet.
        if (let_go_ != nullptr)
          let_go_->emplace_back(oversized_->first, std::move(old.strong));
        else
          released.push_back(std::move(old.strong));
        old.strong = nullptr;
        old.oversized = false;
        oversized_ = nullptr;
      }
      e.strong = std::move(value);
      e.bytes = bytes;
      e.oversized = true;
      oversized_ = node;
      return;
    }
    e.strong = std::move(value);
    e.bytes = bytes;
    link_hot(node);
    trim(released);
  }

  // Brings both parts of the recent set within their bounds, after a value joined the first.
  void trim(std::vector<std::shared_ptr<const V>>& released) {
    // Values that neither a page in flight nor the page just laid out has used leave the first
    // part, the oldest first, for the newest places of the second.
    const std::uint64_t in_use = page_generation_in_use();
    while (hot_.oldest != nullptr && hot_.oldest->second.generation < in_use) {
      Node* node = hot_.oldest;
      unlink(node);
      node->second.cold = true;
      link(cold_, node);
    }
    // The newest value always stays: its maker is using it.
    while (hot_.count > 1 && (hot_.bytes > max_bytes_ || hot_.count > max_count_))
      let_go(hot_.oldest, released);
    // The second part keeps what the first leaves of the bound, and at least half of it.
    const std::size_t cold_count = max_count_ - std::min(hot_.count, max_count_ / 2);
    const std::uint64_t cold_bytes = max_bytes_ - std::min(hot_.bytes, max_bytes_ / 2);
    while (cold_.count > 0 && (cold_.count > cold_count || cold_.bytes > cold_bytes))
      let_go(cold_.newest, released);
  }

  // Entries whose value nobody holds any more go, now and then, so that the map stays in
  // proportion to what is alive: a sweep when the map has doubled since the last one.
  void maybe_sweep() {
    if (entries_.size() < sweep_at_) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
      const Entry& e = it->second;
      if (!e.null && !e.strong && e.weak.expired() && !e.making && !e.large)
        it = entries_.erase(it);
      else
        ++it;
    }
    sweep_at_ = std::max<std::size_t>(kFirstSweep, entries_.size() * 2);
  }

  static constexpr std::size_t kFirstSweep = 256;

  const MadeKind kind_;
  const std::uint64_t max_bytes_;
  const std::size_t max_count_;
  const bool counted_;
  const bool page_held_;
  mutable AdaptiveMutex mu_;
  Map entries_;
  // The recent set: the values of the pages in flight and the page just laid out, and the
  // values no page used since.
  Part hot_;
  Part cold_;
  // Signalled when a value past the bound has been made.
  std::condition_variable_any made_elsewhere_;
  // How many makes the calling thread is inside, of any shared cache: a conservative answer,
  // which only ever makes a thread make rather than wait.
  static int& making_here() { return shared_cache_detail::makes_here(); }
  // Where let_go() gives what it lets go, for a put() that asked for it (under the lock).
  LetGo* let_go_ = nullptr;
  // The entry in the place of the value too large for the recent set, if any.
  Node* oversized_ = nullptr;
  std::size_t sweep_at_ = kFirstSweep;
  std::atomic<std::uint64_t> made_{0};
};

}  // namespace quarnel
