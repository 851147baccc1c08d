#include "arena/page_arena.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>

namespace quarnel {

// ---- region storage ----

void* BumpStorage::do_allocate(std::size_t bytes, std::size_t align) {
  if (!blocks_.empty()) {
    const Block& b = blocks_.back();
    const auto base = reinterpret_cast<std::uintptr_t>(b.data.get());
    const std::uintptr_t start = (base + used_ + align - 1) & ~(std::uintptr_t{align} - 1);
    const std::size_t off = start - base;
    if (off <= b.size && bytes <= b.size - off) {
      used_ = off + bytes;
      return b.data.get() + off;
    }
  }
  // A request larger than a block gets a block of its own size (plus alignment slack).
  const std::size_t size = std::max(kBlockSize, bytes + align);
  // Blocks are written before they are read: no need to clear them first.
  blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
  used_ = 0;
  return do_allocate(bytes, align);
}

void BumpStorage::reset() {
  if (blocks_.size() > 1) blocks_.erase(blocks_.begin(), blocks_.end() - 1);
  used_ = 0;
}

std::size_t BumpStorage::bytes_reserved() const {
  std::size_t n = 0;
  for (const auto& b : blocks_) n += b.size;
  return n;
}

// ---- string interner ----

namespace {
constexpr std::size_t kInternChunk = 16 << 10;
// Past this many buckets a cleared index is let go rather than emptied: clearing walks every
// bucket, and one page of many texts would make each later page pay for it.
constexpr std::size_t kKeptIndexBuckets = 1024;
}  // namespace

std::string_view StringInterner::store(std::string_view text) {
  if (chunks_.empty() || chunks_.back().size - chunks_.back().used < text.size()) {
    const std::size_t size = std::max(kInternChunk, text.size());
    // Written before it is read: no need to zero it.
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(size), size, 0});
  }
  Chunk& c = chunks_.back();
  char* dst = c.data.get() + c.used;
  if (!text.empty()) std::memcpy(dst, text.data(), text.size());
  c.used += text.size();
  return {dst, text.size()};
}

TextKey StringInterner::intern(std::string_view text) {
  const bool ascii = text.size() == 1 && static_cast<unsigned char>(text[0]) < 128;
  if (ascii && ascii_[static_cast<unsigned char>(text[0])] != 0) {
    return ascii_[static_cast<unsigned char>(text[0])];
  }
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  // 2^32 - 1 distinct texts would need far more memory than a page can reach before this
  // point; past it the last key is reused rather than wrapping to the "absent" key.
  if (texts_.size() >= std::numeric_limits<TextKey>::max())
    return static_cast<TextKey>(texts_.size());
  const std::string_view stored = store(text);
  texts_.push_back(stored);
  const auto key = static_cast<TextKey>(texts_.size());
  index_.emplace(stored, key);
  if (ascii) ascii_[static_cast<unsigned char>(text[0])] = key;
  return key;
}

void StringInterner::clear() {
  if (!chunks_.empty()) {
    if (chunks_.front().size != kInternChunk) {
      chunks_.clear();
    } else {
      chunks_.resize(1);
      chunks_.front().used = 0;
    }
  }
  texts_.clear();
  if (texts_.capacity() > kKeptIndexBuckets) std::vector<std::string_view>().swap(texts_);
  std::fill(std::begin(ascii_), std::end(ascii_), TextKey{0});
  if (index_.bucket_count() > kKeptIndexBuckets) {
    index_ = {};
  } else {
    index_.clear();
  }
}

std::string_view StringInterner::resolve(TextKey key) const {
  assert(key >= 1 && key <= texts_.size() && "text key not issued by this arena");
  if (key == 0 || key > texts_.size()) return {};
  return texts_[key - 1];
}

// ---- colours ----

namespace {

std::size_t mix(std::size_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

ColorId intern_color_in(ColorList& colors, ColorIndex& index, std::span<const double> c) {
  if (auto it = index.find(c); it != index.end()) return it->second;
  const ColorId id = colors.size();
  colors.emplace_back(c.begin(), c.end());
  ColorKey key(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) key[i] = std::bit_cast<std::uint64_t>(c[i]);
  index.emplace(std::move(key), id);
  return id;
}

std::span<const double> color_in(const ColorList& colors, ColorId id) {
  assert(id < colors.size() && "colour id not issued by this arena");
  if (id >= colors.size()) return {};
  return colors[id];
}

}  // namespace

std::size_t ColorKeyHash::operator()(std::span<const double> c) const {
  std::size_t h = c.size();
  for (double v : c) h = mix(h, std::bit_cast<std::uint64_t>(v));
  return h;
}

std::size_t ColorKeyHash::operator()(const ColorKey& k) const {
  std::size_t h = k.size();
  for (std::uint64_t v : k) h = mix(h, v);
  return h;
}

bool ColorKeyEq::operator()(std::span<const double> a, const ColorKey& b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != b[i]) return false;
  }
  return true;
}

void PageArena::reset() {
  bump_.reset();
  interner_.clear();
  colors_.clear();
  color_index_.clear();
}

ColorId PageArena::intern_color(std::span<const double> c) {
  return intern_color_in(colors_, color_index_, c);
}

std::span<const double> PageArena::color(ColorId id) const {
  return color_in(colors_, id);
}

ColorId ArenaContext::intern_color(std::span<const double> c) {
  return intern_color_in(*colors_, *color_index_, c);
}

std::span<const double> ArenaContext::color(ColorId id) const {
  return color_in(*colors_, id);
}

}  // namespace quarnel
