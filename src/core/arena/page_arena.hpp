// PageArena: the per-page storage the layout devices record into. Texts met while a page is
// interpreted (character texts, font names, colour-space names, tags, figure and image names)
// are interned once and referred to by small keys; colours are interned by the bit patterns of
// their components and referred to by ColorId; the item lists of the compact page form live in
// the arena's region storage.
//
// Lifetime: every key, ColorId and region-allocated list is valid until the arena's next reset
// or its destruction. Thread-safety: an arena and its contexts belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel {

// Interned-text key: 1, 2, 3, ... in order of first interning. Zero stands for "absent" where a
// key is optional (OptTextKey), so an optional key takes no more room than a key.
using TextKey = std::uint32_t;
using OptTextKey = std::uint32_t;
inline constexpr OptTextKey kNoTextKey = 0;

// Index into the arena's colour list: 0, 1, 2, ... in order of first interning.
using ColorId = std::uint64_t;

// A colour's identity: the 64-bit patterns of its components (0.0 and -0.0 differ; NaNs with
// equal bits are equal).
using ColorKey = std::vector<std::uint64_t>;

// Region storage: allocation appends into large blocks owned by the storage; nothing is freed
// one by one. Usable as a polymorphic memory resource for the arena's item lists.
class BumpStorage final : public std::pmr::memory_resource {
 public:
  BumpStorage() = default;
  BumpStorage(const BumpStorage&) = delete;
  BumpStorage& operator=(const BumpStorage&) = delete;

  // Releases every block but the most recent one, which is kept, emptied.
  void reset();
  std::size_t block_count() const { return blocks_.size(); }
  std::size_t bytes_reserved() const;

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };
  void* do_allocate(std::size_t bytes, std::size_t align) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }

  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // bytes used in the last block
};

// Distinct texts in order of first interning, and the map from text to key.
class StringInterner {
 public:
  StringInterner() = default;
  StringInterner(const StringInterner&) = delete;
  StringInterner& operator=(const StringInterner&) = delete;
  StringInterner(StringInterner&&) noexcept = default;
  StringInterner& operator=(StringInterner&&) noexcept = default;

  TextKey intern(std::string_view text);
  // The text of a key this interner issued; an empty text for any other key (a key kept
  // across a reset or taken from another arena is a programming error, caught in debug builds).
  std::string_view resolve(TextKey key) const;
  std::size_t size() const { return texts_.size(); }
  // Forgets every text (their keys are no longer valid); keeps one chunk of the usual size
  // for the next page, so that a page of a few texts allocates nothing.
  void clear();

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::string_view store(std::string_view text);

  std::vector<Chunk> chunks_;
  std::vector<std::string_view> texts_;  // key k at index k - 1
  // Keys of one-byte ASCII texts, the bulk of a page's character texts, found without hashing.
  TextKey ascii_[128] = {};
  std::unordered_map<std::string_view, TextKey> index_;
};

struct ColorKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::span<const double> c) const;
  std::size_t operator()(const ColorKey& k) const;
};
struct ColorKeyEq {
  using is_transparent = void;
  bool operator()(const ColorKey& a, const ColorKey& b) const { return a == b; }
  bool operator()(std::span<const double> a, const ColorKey& b) const;
  bool operator()(const ColorKey& a, std::span<const double> b) const { return (*this)(b, a); }
};
using ColorIndex = std::unordered_map<ColorKey, ColorId, ColorKeyHash, ColorKeyEq>;
using ColorList = std::vector<std::vector<double>>;

// The read interface of an arena: what table extraction and materialisation need.
class ArenaLookup {
 public:
  virtual ~ArenaLookup() = default;
  virtual std::string_view resolve(TextKey key) const = 0;
  virtual std::span<const double> color(ColorId id) const = 0;
};

class ArenaContext;

class PageArena final : public ArenaLookup {
 public:
  PageArena() = default;
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;

  static PageArena create() { return PageArena(); }

  // Empties the arena for the next page: keys restart at 1 and colour ids at 0; one block of
  // region storage and the colour tables' capacity are kept.
  void reset();
  ArenaContext context();

  TextKey intern(std::string_view text) { return interner_.intern(text); }
  ColorId intern_color(std::span<const double> components);
  std::string_view resolve(TextKey key) const override { return interner_.resolve(key); }
  std::span<const double> color(ColorId id) const override;

  BumpStorage& bump() { return bump_; }
  std::size_t text_count() const { return interner_.size(); }
  std::size_t color_count() const { return colors_.size(); }

 private:
  friend class ArenaContext;

  BumpStorage bump_;
  StringInterner interner_;
  ColorList colors_;
  ColorIndex color_index_;
};

// A device's borrowed view of a PageArena. Valid while the arena lives and is not reset.
class ArenaContext final : public ArenaLookup {
 public:
  explicit ArenaContext(PageArena& arena)
      : bump_(&arena.bump_),
        interner_(&arena.interner_),
        colors_(&arena.colors_),
        color_index_(&arena.color_index_) {}

  TextKey intern(std::string_view text) { return interner_->intern(text); }
  ColorId intern_color(std::span<const double> components);
  std::string_view resolve(TextKey key) const override { return interner_->resolve(key); }
  std::span<const double> color(ColorId id) const override;
  BumpStorage& bump() { return *bump_; }

 private:
  BumpStorage* bump_;
  StringInterner* interner_;
  ColorList* colors_;
  ColorIndex* color_index_;
};

inline ArenaContext PageArena::context() {
  return ArenaContext(*this);
}

}  // namespace quarnel
