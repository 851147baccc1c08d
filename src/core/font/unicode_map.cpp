/*
 * Stores text for character ids and looks it up. Explicit texts sit in cid2unichr and are tried
 * first; the ranges answer only for ids that have none. add_bf_range keeps ranges, pieces_ and
 * covered_ in step, so a range pushed straight into ranges would not be found by get_unichr. A
 * range's text is computed at lookup, from the bytes of its first id.
 */
#include "font/unicode_map.hpp"

#include <algorithm>
#include <array>

#include "font/unicode_text.hpp"

namespace quarnel {

void UnicodeMap::add_cid2unichr(std::uint32_t cid, std::string text) {
  // The two bytes are U+00A0 in UTF-8. Since a space replaces U+00A0 in the usual way, the space
  // stays whichever comes first.
  if (text == "\xC2\xA0") {
    if (auto it = cid2unichr.find(cid); it != cid2unichr.end() && it->second == " ") return;
  }
  cid2unichr.insert_or_assign(cid, std::move(text));
}

void UnicodeMap::add_cid2unichr_bytes(std::uint32_t cid, std::span<const std::uint8_t> utf16be) {
  cid2unichr.insert_or_assign(cid, utf16be_to_utf8(utf16be));
}

void UnicodeMap::add_bf_range(std::uint32_t cid_start, std::uint32_t cid_end,
                              std::vector<std::uint8_t> bytes) {
  ranges.push_back(BfRange{cid_start, cid_end, std::move(bytes)});
  if (cid_start > cid_end) return;  // covers nothing
  const std::size_t index = ranges.size() - 1;
  // Earlier ranges keep what they cover; this one takes the gaps between them.
  auto it = covered_.upper_bound(cid_start);
  // covered_ holds disjoint intervals, so only the one just before can reach cid_start.
  if (it != covered_.begin() && std::prev(it)->second >= cid_start) --it;
  // 64-bit, because it becomes 2^32 once an interval ending at 0xFFFFFFFF is passed.
  std::uint64_t next = cid_start;  // first id not yet accounted for
  std::uint32_t merged_first = cid_start, merged_last = cid_end;
  while (it != covered_.end() && it->first <= cid_end) {
    // With 10 to 20 covered, a new range 5 to 25 gets the pieces 5 to 9 and 21 to 25, and covered_
    // ends up with 5 to 25.
    if (it->first > next)
      pieces_.emplace(static_cast<std::uint32_t>(next), Piece{it->first - 1, index});
    next = std::max<std::uint64_t>(next, std::uint64_t{it->second} + 1);
    merged_first = std::min(merged_first, it->first);
    merged_last = std::max(merged_last, it->second);
    it = covered_.erase(it);
  }
  if (next <= cid_end) pieces_.emplace(static_cast<std::uint32_t>(next), Piece{cid_end, index});
  covered_.emplace(merged_first, merged_last);
}

std::optional<std::string> UnicodeMap::get_unichr(std::uint32_t cid) const {
  if (auto it = cid2unichr.find(cid); it != cid2unichr.end()) return it->second;
  auto piece = pieces_.upper_bound(cid);
  if (piece == pieces_.begin()) return std::nullopt;
  --piece;
  if (cid > piece->second.last) return std::nullopt;
  const BfRange& r = ranges[piece->second.range];
  const std::vector<std::uint8_t>& src = r.unicode_bytes;
  // Destinations are short; the incremented copy stays on the stack unless a file makes one
  // long.
  std::array<std::uint8_t, 32> small;
  std::vector<std::uint8_t> large;
  std::span<std::uint8_t> bytes;
  if (src.size() <= small.size()) {
    std::copy(src.begin(), src.end(), small.begin());
    bytes = std::span(small.data(), src.size());
  } else {
    large = src;
    bytes = large;
  }
  // Only the last (at most four) bytes count up; a carry out of them is lost.
  const std::size_t n = bytes.size() < 4 ? bytes.size() : 4;
  const std::size_t first = bytes.size() - n;
  std::uint32_t v = 0;
  for (std::size_t i = first; i < bytes.size(); ++i) v = (v << 8) | bytes[i];
  // Counted from the start of the range, not of the piece, because the bytes belong to cid_start.
  // With start 0x10 and bytes 00 41, id 0x12 gives 00 43, "C".
  v += cid - r.cid_start;
  for (std::size_t i = bytes.size(); i > first; --i) {
    bytes[i - 1] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return utf16be_to_utf8(bytes);
}

std::optional<std::string> IdentityUnicodeMap::get_unichr(std::uint32_t cid) const {
  if (!is_unicode_scalar(cid)) return std::nullopt;
  return utf8_of(cid);
}

UnicodeMap create_jis_unicode_map() {
  UnicodeMap m;
  for (std::uint32_t code = 0x2421; code <= 0x2473; ++code) {
    m.add_cid2unichr(code, utf8_of(code - 0x2421 + 0x3041));
  }
  for (std::uint32_t code = 0x2521; code <= 0x2576; ++code) {
    m.add_cid2unichr(code, utf8_of(code - 0x2521 + 0x30A1));
  }
  // These kanji do not follow one another in Unicode, so they need a table; the loop below must
  // match its length.
  static constexpr char32_t kKanji[] = {0x4E9C, 0x5516, 0x5A03, 0x963F, 0x54C0, 0x611B, 0x6328};
  for (std::uint32_t i = 0; i < 7; ++i) m.add_cid2unichr(0x3021 + i, utf8_of(kKanji[i]));
  return m;
}

}  // namespace quarnel
