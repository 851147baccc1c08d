// Which way a run of characters reads, from the way its characters follow one another. Glyphs
// say how each character stands, but a font's own matrix can turn its glyphs as well (a Type3
// font drawn through a matrix turned half a turn, with a font matrix that turns it back): the
// glyphs then look upright while their matrix says upside down, and their positions step
// left to right. Positions decide between a glyph's frame and the opposite one; the axis along
// which characters run stays that of their glyphs, so vertical writing (upright glyphs stacked
// downwards) keeps the frame its glyphs give it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "layout/arena.hpp"
#include "layout/char_pairs.hpp"
#include "layout/turned_frame.hpp"

namespace quarnel {

namespace {

// Set on a run's turn while its positions could not tell.
constexpr std::uint8_t kUndecided = 8;

// Whether characters stepping back along their glyphs' frame are text turned half a turn: only
// when they hold a letter of a left-to-right script and none of a right-to-left one (which steps
// back when drawn in logical order). Spaces, digits and marks alone cannot tell.
bool read_backwards(const std::vector<LayoutChar>& chars, std::size_t begin, std::size_t end) {
  bool left_to_right = false;
  for (std::size_t k = begin; k < end; ++k) {
    const std::string_view s = chars[k].text;
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < n) {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      if (c < 0) continue;
      const auto d = u_charDirection(c);
      if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return false;
      left_to_right |= d == U_LEFT_TO_RIGHT;
    }
  }
  return left_to_right;
}

}  // namespace

void assign_reading_turns(const LAParams& laparams, LayoutArena& arena) {
  std::vector<std::uint8_t>& turns = arena.turns;
  const std::vector<LayoutChar>& chars = arena.chars;
  const std::size_t n = chars.size();
  // Characters per glyph turn, and those of them in runs that read half a turn away.
  std::array<std::size_t, 4> all{};
  std::array<std::size_t, 4> opposite{};
  bool undecided = false;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t glyph = turns[i];
    std::size_t end = i + 1;
    if (glyph == kMirroredGlyph) {
      turns[i] = 0;
      i = end;
      continue;
    }
    // Steps forward and back along the frame's x, centre to centre.
    std::size_t ahead = 0;
    std::size_t back = 0;
    LTComponent prev = to_turned_frame(chars[i].component, glyph);
    for (; end < n && turns[end] == glyph; ++end) {
      const LTComponent cur = to_turned_frame(chars[end].component, glyph);
      if (!halign(laparams, prev, cur)) break;
      const double step = (cur.x0 + cur.x1) - (prev.x0 + prev.x1);
      ahead += step > 0;
      back += step < 0;
      prev = cur;
    }
    all[glyph] += end - i;
    std::uint8_t reads = glyph | kUndecided;
    if (ahead > back) {
      reads = glyph;
    } else if (back > ahead && read_backwards(chars, i, end)) {
      reads = static_cast<std::uint8_t>((glyph + 2) & 3);
      opposite[glyph] += end - i;
    }
    undecided |= (reads & kUndecided) != 0;
    std::fill(turns.begin() + static_cast<std::ptrdiff_t>(i),
              turns.begin() + static_cast<std::ptrdiff_t>(end), reads);
    i = end;
  }
  if (!undecided) return;
  for (std::uint8_t& t : turns) {
    if (!(t & kUndecided)) continue;
    const std::uint8_t glyph = t & 3;
    t = 2 * opposite[glyph] > all[glyph] ? static_cast<std::uint8_t>((glyph + 2) & 3) : glyph;
  }
}

}  // namespace quarnel
