#include "font/font_part_cache.hpp"

#include <utility>

#include "limits.hpp"

namespace quarnel {

namespace {

// About what one stored range of a table costs (a node of its map).
constexpr std::uint64_t kRangeBytes = 96;

}  // namespace

template <typename Map, typename Key, typename Value>
Value FontPartCache::keep(Map& map, const Key& key, Value value, std::uint64_t bytes) {
  // Past the bound the value is the caller's alone.
  if (bytes > limits::kMaxCachedFontPartBytes) return value;
  decltype(tables_) dropped_tables;
  decltype(numbers_) dropped_numbers;
  decltype(text_maps_) dropped_maps;
  std::lock_guard lock(mu_);
  // When full, the cache starts again: fonts keep what they hold, and what is asked for again
  // is read again.
  if (bytes_ + bytes > limits::kMaxCachedFontPartBytes) {
    dropped_tables = std::exchange(tables_, {});
    dropped_numbers = std::exchange(numbers_, {});
    dropped_maps = std::exchange(text_maps_, {});
    bytes_ = 0;
  }
  auto [it, inserted] = map.emplace(key, std::move(value));
  if (inserted) bytes_ += bytes;
  return it->second;
}

std::shared_ptr<const WidthMap> FontPartCache::widths(
    const FontWidthsKey& key, const std::function<WidthMap()>& build) {
  {
    std::lock_guard lock(mu_);
    if (auto it = tables_.find(key); it != tables_.end()) return it->second;
  }
  auto table = std::make_shared<const WidthMap>(build());
  const std::uint64_t bytes = table->range_count() * kRangeBytes;
  return keep(tables_, key, std::move(table), bytes);
}

std::shared_ptr<const std::vector<double>> FontPartCache::numbers(
    std::uint32_t objid, const PDFArray& items, const WidthRefResolver& resolve) {
  {
    std::lock_guard lock(mu_);
    if (auto it = numbers_.find(objid); it != numbers_.end()) return it->second;
  }
  std::shared_ptr<const std::vector<double>> run;
  if (auto read = width_numbers(items, resolve))
    run = std::make_shared<const std::vector<double>>(std::move(*read));
  const std::uint64_t bytes = (run ? run->size() : 0) * sizeof(double) + kRangeBytes;
  return keep(numbers_, objid, std::move(run), bytes);
}

std::shared_ptr<const UnicodeMap> FontPartCache::text_map(
    std::uint32_t objid, bool truetype,
    const std::function<std::shared_ptr<const UnicodeMap>()>& build) {
  const std::uint64_t key = (std::uint64_t{objid} << 1) | (truetype ? 1 : 0);
  {
    std::lock_guard lock(mu_);
    if (auto it = text_maps_.find(key); it != text_maps_.end()) return it->second;
  }
  std::shared_ptr<const UnicodeMap> map = build();
  const std::uint64_t bytes = (map ? map->size_estimate() : 0) + kRangeBytes;
  return keep(text_maps_, key, std::move(map), bytes);
}

std::size_t FontPartCache::size() const {
  std::lock_guard lock(mu_);
  return tables_.size() + numbers_.size() + text_maps_.size();
}

}  // namespace quarnel
