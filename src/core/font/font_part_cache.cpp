/*
 * Shares the parsed parts of fonts between threads through three caches, each filled by a callback
 * on a miss and told roughly what every part costs. Reads of width objects take another path:
 * width_object stores nothing itself but makes workers that want the same object take turns, using
 * `reading_` under its mutex.
 */
#include "font/font_part_cache.hpp"

#include <utility>

namespace quarnel {

namespace {

// About what one stored range of a table costs (a node of its map).
constexpr std::uint64_t kRangeBytes = 96;

}  // namespace

// Each of the three caches is given the full limits, not a share of them.
FontPartCache::FontPartCache(std::uint64_t max_recent_bytes, std::size_t max_recent_count)
    : tables_(MadeKind::WidthTable, max_recent_bytes, max_recent_count, true, true),
      numbers_(MadeKind::WidthRun, max_recent_bytes, max_recent_count, true, true),
      text_maps_(MadeKind::TextMap, max_recent_bytes, max_recent_count, true, true) {}

std::shared_ptr<const WidthMap> FontPartCache::widths(const SourceKey& key,
                                                      const std::function<WidthMap()>& build) {
  return tables_.get_or_make(key, [&] {
    auto table = std::make_shared<const WidthMap>(build());
    // The extra one keeps an empty table from counting as free: 3 ranges cost 4 * 96 = 384 bytes,
    // plus the table's own runs.
    const std::uint64_t bytes = (table->range_count() + 1) * kRangeBytes + table->own_run_bytes();
    return decltype(tables_)::Made{std::move(table), bytes};
  });
}

std::shared_ptr<const std::vector<double>> FontPartCache::numbers(
    std::uint32_t objid, const PDFObject* items, const WidthRefResolver& resolve) {
  if (items == nullptr) {
    bool found = false;
    return numbers_.find(SourceKey::object(objid), found);
  }
  return numbers_.get_or_make(SourceKey::object(objid), [&] {
    decltype(numbers_)::Made made;
    if (auto run = width_run(*items, resolve)) {
      made.bytes = run->size() * sizeof(double) + kRangeBytes;
      made.value = std::move(run);
    }
    return made;
  });
}

std::shared_ptr<const PDFObject> FontPartCache::width_object(const PDFObjRef& ref,
                                                             const WidthRefResolver& resolve) {
  {
    std::unique_lock lock(reading_mu_);
    // The wait and the insert happen under one lock, so two workers cannot both claim an object.
    // The lock is released before `resolve` runs, so reads of different objects go on side by
    // side.
    read_done_.wait(lock, [&] { return !reading_.contains(ref.objid); });
    reading_.insert(ref.objid);
  }
  // Whatever way the read ends, the next worker waiting for the object goes on.
  struct Done {
    FontPartCache& cache;
    std::uint32_t objid;
    ~Done() {
      {
        std::lock_guard lock(cache.reading_mu_);
        cache.reading_.erase(objid);
      }
      // Waiters may be waiting for different objects, so all are woken and each checks its own
      // number again.
      cache.read_done_.notify_all();
    }
  } done{*this, ref.objid};
  // `done` is destroyed only after the result is ready, so a waiter starts once this read is over.
  return resolve(ref);
}

std::shared_ptr<const UnicodeMap> FontPartCache::text_map(
    const SourceKey& place, bool truetype,
    const std::function<std::shared_ptr<const UnicodeMap>()>& build) {
  // The variant keeps the two ways of reading a stream at one place under separate keys.
  return text_maps_.get_or_make(place.with_variant(truetype ? 1 : 0), [&] {
    std::shared_ptr<const UnicodeMap> map = build();
    const std::uint64_t bytes = (map ? map->size_estimate() : 0) + kRangeBytes;
    return decltype(text_maps_)::Made{std::move(map), bytes};
  });
}

std::size_t FontPartCache::size() const {
  return tables_.size() + numbers_.size() + text_maps_.size();
}

std::uint64_t FontPartCache::recent_bytes() const {
  return tables_.recent_bytes() + numbers_.recent_bytes() + text_maps_.recent_bytes();
}

}  // namespace quarnel
