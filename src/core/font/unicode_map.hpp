// Maps from character id to text (ISO 32000-1, 9.10.3): `UnicodeMap` with explicit entries and
// incrementing ranges, as a ToUnicode CMap or a TrueType cmap gives them, and the identity map
// whose text is the character of the id's code point. Filled once, then only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quarnel {

struct BfRange {
  std::uint32_t cid_start = 0;
  std::uint32_t cid_end = 0;
  std::vector<std::uint8_t> unicode_bytes;  // UTF-16BE text of cid_start
};

class UnicodeMap {
 public:
  std::map<std::string, std::string> attrs;
  bool vertical = false;
  std::unordered_map<std::uint32_t, std::string> cid2unichr;
  std::vector<BfRange> ranges;  // insertion order; the first match wins (add with add_bf_range)

  // Replaces an earlier text, except that a lone U+00A0 never replaces a lone space: fonts
  // often map both characters to one glyph, and the space is the one that separates words.
  void add_cid2unichr(std::uint32_t cid, std::string text);
  // UTF-16BE destination; always replaces.
  void add_cid2unichr_bytes(std::uint32_t cid, std::span<const std::uint8_t> utf16be);
  void add_bf_range(std::uint32_t cid_start, std::uint32_t cid_end,
                    std::vector<std::uint8_t> bytes);
  std::optional<std::string> get_unichr(std::uint32_t cid) const;
  bool is_empty() const { return cid2unichr.empty() && ranges.empty(); }
  // About what the map holds, in bytes.
  std::uint64_t size_estimate() const {
    return 64 * (std::uint64_t{cid2unichr.size()} + ranges.size() + pieces_.size() +
                 covered_.size());
  }
  void set_vertical(bool v) { vertical = v; }

 private:
  // Which range answers each id: the ids the ranges cover, cut into disjoint pieces, each
  // naming the earliest range that covers it, so a lookup is one search instead of a scan of
  // every range (a hostile map has hundreds of thousands). `covered_` is the union of the
  // ranges, merged, which finds the gaps a new range fills in amortised logarithmic time.
  struct Piece {
    std::uint32_t last = 0;
    std::size_t range = 0;
  };
  std::map<std::uint32_t, Piece> pieces_;
  std::map<std::uint32_t, std::uint32_t> covered_;  // first id -> last id
};

struct IdentityUnicodeMap {
  bool vertical = false;
  // The character of code point `cid`; nothing for surrogates and values above U+10FFFF.
  std::optional<std::string> get_unichr(std::uint32_t cid) const;
};

// The text map a font holds. An explicit map may be shared by the fonts built from one object.
class DynUnicodeMap {
 public:
  explicit DynUnicodeMap(UnicodeMap m) : v_(std::make_shared<const UnicodeMap>(std::move(m))) {}
  explicit DynUnicodeMap(std::shared_ptr<const UnicodeMap> m) : v_(std::move(m)) {}
  explicit DynUnicodeMap(IdentityUnicodeMap m) : v_(m) {}

  std::optional<std::string> get_unichr(std::uint32_t cid) const {
    if (v_.index() == 0) return std::get<0>(v_)->get_unichr(cid);
    return std::get<1>(v_).get_unichr(cid);
  }
  const UnicodeMap* as_unicode_map() const {
    const auto* p = std::get_if<0>(&v_);
    return p ? p->get() : nullptr;
  }
  bool is_identity() const { return v_.index() == 1; }

 private:
  std::variant<std::shared_ptr<const UnicodeMap>, IdentityUnicodeMap> v_;
};

// The built-in map from JIS X 0208 codes to text: hiragana (row 4), katakana (row 5) and the
// first seven kanji of row 16.
UnicodeMap create_jis_unicode_map();

}  // namespace quarnel
