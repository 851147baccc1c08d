/*
 * Builds a map from glyph id to text out of a TrueType program. create reads the table directory;
 * create_unicode_map finds the cmap table there, gathers code-to-glyph pairs from its Unicode
 * subtables in one CodeMap, and then turns the pairs round. Reads go through Reader, and a needed
 * cmap field that lies outside the data ends the work with IoError. The font object only borrows
 * the bytes, so they must outlive it; the finished map owns its text.
 */
#include "font/truetype_cmap.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "font/unicode_text.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

using Err = TrueTypeFontError;

// Bounds-checked big-endian reads at absolute offsets (64-bit, so offset sums never wrap).
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> d) : d_(d) {}
  bool fits(std::uint64_t off, std::uint64_t n) const {
    // Testing off first keeps the subtraction from going below zero, and no sum is formed that
    // could overflow.
    return off <= d_.size() && n <= d_.size() - off;
  }
  std::optional<std::uint16_t> u16(std::uint64_t off) const {
    if (!fits(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>((d_[off] << 8) | d_[off + 1]);
  }
  std::optional<std::uint32_t> u32(std::uint64_t off) const {
    if (!fits(off, 4)) return std::nullopt;
    return (std::uint32_t{d_[off]} << 24) | (std::uint32_t{d_[off + 1]} << 16) |
           (std::uint32_t{d_[off + 2]} << 8) | d_[off + 3];
  }
  std::optional<std::uint8_t> u8(std::uint64_t off) const {
    if (!fits(off, 1)) return std::nullopt;
    return d_[off];
  }

 private:
  std::span<const std::uint8_t> d_;
};

// Reads one field into a constant, or returns IoError from the enclosing function. It expands to
// several statements, so it needs a braced block and a function that returns std::expected with
// Err.
#define TT_READ(var, expr)                              \
  const auto var##_opt = (expr);                        \
  if (!var##_opt) return std::unexpected(Err::IoError); \
  const auto var = *var##_opt

// Code to glyph id, shared by every subtable read; a later subtable's entry replaces an
// earlier one.
class CodeMap {
 public:
  bool put(std::uint32_t code, std::uint32_t glyph) {
    // Counts every assignment, also those that replace an entry, so overlapping segments cannot
    // make the work unbounded. Once the limit is passed, the readers give up with IoError.
    if (++assignments_ > limits::kMaxTrueTypeCmapMappings) return false;
    map_.insert_or_assign(code, glyph);
    return true;
  }
  const std::unordered_map<std::uint32_t, std::uint32_t>& map() const { return map_; }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> map_;
  std::uint64_t assignments_ = 0;
};

std::expected<void, Err> read_format0(const Reader& r, std::uint64_t off, CodeMap& out) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    TT_READ(g, r.u8(off + 6 + i));
    if (!out.put(i, g)) return std::unexpected(Err::IoError);
  }
  return {};
}

// Format 2: 256 keys, one per first byte, lead to 8-byte subheaders, each describing a run of
// second bytes. A key is the subheader's index times 8, hence the divisions by 8; 8192 slots cover
// every 16-bit key.
std::expected<void, Err> read_format2(const Reader& r, std::uint64_t off, CodeMap& out) {
  std::vector<std::uint8_t> first_byte(8192, 0);
  std::uint32_t kmax = 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    TT_READ(k, r.u16(off + 6 + 2 * i));
    if (k != 0) first_byte[k / 8] = static_cast<std::uint8_t>(i);
    kmax = std::max<std::uint32_t>(kmax, k);
  }
  const std::uint64_t headers = off + 6 + 512;
  for (std::uint32_t j = 0; j <= kmax / 8; ++j) {
    const std::uint64_t h = headers + 8 * std::uint64_t{j};
    TT_READ(first_code, r.u16(h));
    TT_READ(count, r.u16(h + 2));
    TT_READ(delta, r.u16(h + 4));
    TT_READ(range_offset, r.u16(h + 6));
    if (count == 0) continue;
    // The offset counts from its own field, at h + 6. With first byte 0x81 and first_code 0x40 the
    // run starts at code 0x8140.
    const std::uint64_t glyphs = h + 6 + range_offset;
    const std::uint32_t code0 = std::uint32_t{first_byte[j]} * 256 + first_code;
    for (std::uint32_t e = 0; e < count; ++e) {
      TT_READ(v, r.u16(glyphs + 2 * std::uint64_t{e}));
      // Glyph 0 means no glyph and takes no delta. The sum is modulo 65536, so a delta of 0xFFFF
      // acts as -1: 5 becomes 4.
      const std::uint32_t glyph = v == 0 ? 0 : (std::uint32_t{v} + delta) & 0xFFFF;
      if (!out.put(code0 + e, glyph)) return std::unexpected(Err::IoError);
    }
  }
  return {};
}

// Format 4: segments described by four parallel arrays, with two unused bytes after the end codes.
// With seg_x2 = 4 there are two segments, and the arrays start at off + 14, 20, 24 and 28.
std::expected<void, Err> read_format4(const Reader& r, std::uint64_t off, CodeMap& out) {
  TT_READ(seg_x2, r.u16(off + 6));
  const std::uint64_t segs = seg_x2 / 2;
  const std::uint64_t ends = off + 14;
  const std::uint64_t starts = ends + 2 * segs + 2;
  const std::uint64_t deltas = starts + 2 * segs;
  const std::uint64_t range_offsets = deltas + 2 * segs;
  for (std::uint64_t i = 0; i < segs; ++i) {
    TT_READ(end, r.u16(ends + 2 * i));
    TT_READ(start, r.u16(starts + 2 * i));
    TT_READ(delta, r.u16(deltas + 2 * i));
    TT_READ(ro, r.u16(range_offsets + 2 * i));
    if (start > end) continue;
    // A 32-bit counter, so that the last segment ending at 0xFFFF terminates.
    for (std::uint32_t c = start; c <= end; ++c) {
      std::uint32_t glyph;
      if (ro == 0) {
        glyph = (c + delta) & 0xFFFF;
      } else {
        // ro is counted in bytes from this segment's own range offset field, so the position
        // depends on i as well as on c.
        TT_READ(v, r.u16(range_offsets + 2 * i + ro + 2 * std::uint64_t{c - start}));
        glyph = (std::uint32_t{v} + delta) & 0xFFFF;
      }
      if (!out.put(c, glyph)) return std::unexpected(Err::IoError);
    }
  }
  return {};
}

}  // namespace

std::expected<TrueTypeFont, TrueTypeFontError> TrueTypeFont::create(
    std::span<const std::uint8_t> data) {
  if (data.size() < 12) return std::unexpected(Err::IoError);
  Reader r(data);
  TrueTypeFont font(data);
  const std::uint16_t count = *r.u16(4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t rec = 12 + 16 * i;
    // A directory cut off in the middle keeps the records before the cut.
    if (!r.fits(rec, 16)) break;
    Tag tag;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(rec), 4, tag.begin());
    // A repeated tag keeps its last record. The offset is not compared with the data here; later
    // reads check their own bounds.
    font.tables_.insert_or_assign(tag, TrueTypeTableRecord{*r.u32(rec + 8), *r.u32(rec + 12)});
  }
  return font;
}

std::expected<UnicodeMap, TrueTypeFontError> TrueTypeFont::create_unicode_map() const {
  const auto it = tables_.find(Tag{'c', 'm', 'a', 'p'});
  if (it == tables_.end()) return std::unexpected(Err::CMapNotFound);
  const Reader r(data_);
  const std::uint64_t base = it->second.offset;
  TT_READ(version, r.u16(base));
  (void)version;
  TT_READ(nsub, r.u16(base + 2));
  CodeMap codes;
  for (std::uint64_t i = 0; i < nsub; ++i) {
    const std::uint64_t rec = base + 4 + 8 * i;
    TT_READ(platform, r.u16(rec));
    TT_READ(encoding, r.u16(rec + 2));
    TT_READ(sub_off, r.u32(rec + 4));
    // Only Unicode encodings are usable, because the codes are turned into text as code points.
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    const std::uint64_t sub = base + sub_off;
    TT_READ(format, r.u16(sub));
    TT_READ(length, r.u16(sub + 2));
    TT_READ(language, r.u16(sub + 4));
    (void)length;
    (void)language;
    std::expected<void, Err> done;
    switch (format) {
      case 0:
        done = read_format0(r, sub, codes);
        break;
      case 2:
        done = read_format2(r, sub, codes);
        break;
      case 4:
        done = read_format4(r, sub, codes);
        break;
      default:
        // Goes on to the next subtable: an unsupported format is no error.
        continue;
    }
    // One unreadable subtable fails the whole map, even when earlier ones were read.
    if (!done) return std::unexpected(done.error());
  }
  if (codes.map().empty()) return std::unexpected(Err::CMapNotFound);
  // Visited from the highest code down, so that when several codes share a glyph the lowest
  // code (the most common form of the character) is the one the glyph keeps.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(codes.map().begin(),
                                                             codes.map().end());
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  UnicodeMap map;
  for (const auto& [code, glyph] : pairs) {
    // add_cid2unichr replaces earlier text: if codes 0x2126 and 0x03A9 share a glyph, 0x2126 comes
    // first and 0x03A9 stays. Surrogate codes have no text and are left out.
    if (is_unicode_scalar(code)) map.add_cid2unichr(glyph, utf8_of(code));
  }
  return map;
}

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(
    std::span<const std::uint8_t> data) {
  auto font = TrueTypeFont::create(data);
  if (!font) return std::unexpected(font.error());
  return font->create_unicode_map();
}

}  // namespace quarnel
