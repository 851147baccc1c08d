// A least-recently-used map: entries run from least recently used (front) to most recently used
// (back). Not thread-safe: the document keeps each instance behind its own lock. Evicted values
// are handed back to the caller so that they can be destroyed after the lock is released (a
// value may hold the last handle on a buffer whose release must not run under a cache lock).
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace quarnel {

template <typename K, typename V>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity = 0) : capacity_(capacity) {}

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return order_.size(); }

  // A copy of the value, moving the entry to the back; nothing when absent or switched off.
  std::optional<V> get(const K& key) {
    if (capacity_ == 0) return std::nullopt;
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    if (std::next(it->second) != order_.end()) order_.splice(order_.end(), order_, it->second);
    return it->second->second;
  }

  bool contains(const K& key) const { return index_.count(key) != 0; }

  // Stores the value as the most recent entry, replacing an earlier one for the key. Returns the
  // values that left the cache (the replaced one and the evicted one, if any).
  std::pair<std::optional<V>, std::optional<V>> insert(const K& key, V value) {
    std::pair<std::optional<V>, std::optional<V>> dropped;
    if (capacity_ == 0) return dropped;
    if (auto it = index_.find(key); it != index_.end()) {
      dropped.first = std::move(it->second->second);
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.emplace_back(key, std::move(value));
    index_[key] = std::prev(order_.end());
    if (order_.size() > capacity_) {
      dropped.second = std::move(order_.front().second);
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    return dropped;
  }

  // Removes every entry, handing the values back for destruction outside the lock.
  std::list<std::pair<K, V>> take_all() {
    index_.clear();
    return std::exchange(order_, {});
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<K, V>> order_;
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator> index_;
};

}  // namespace quarnel
