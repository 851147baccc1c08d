// Text that a page shows turned by a quarter turn (an upright page with /Rotate 90, text drawn
// turned on an unturned page) is grouped in the frame in which it stands upright: the line and
// box rules look for runs along x and stacks along y, which turned text does not form. The
// frame is the page's space turned by a multiple of a quarter turn; every coordinate moves by
// negation and exchange only, so taking boxes back out of the frame gives the same bits.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "layout/types/component.hpp"
#include "utils/geometry.hpp"

namespace quarnel {

struct LAParams;
struct LayoutArena;
struct LayoutPlan;

// How many quarter turns counterclockwise a character drawn with `m` (text space to page
// space) stands turned: 0 upright, 1 reading upwards, 2 upside down, 3 reading downwards.
// Mirrored, flat and NaN matrices count as upright: such text is grouped in the page frame.
inline int quarter_turn_of(const Matrix& m) {
  if (!(m.a * m.d - m.b * m.c > 0)) return 0;
  // The glyph's up direction (c, d) decides; it stays put when the text runs downwards in
  // vertical writing.
  if (std::fabs(m.d) >= std::fabs(m.c)) return m.d > 0 ? 0 : 2;
  return m.c < 0 ? 1 : 3;
}

// A character whose up direction is the page's (c = 0, d > 0) stands upright whatever the rest
// of its matrix holds: the one test that most pages need per character.
inline bool plainly_upright(const Matrix& m) { return m.c == 0 && m.d > 0; }

// Whether `upright` plainly upright characters out of `n` already make the page frame the one
// most characters share (then no character needs counting by its turn).
inline bool page_frame_settled(std::size_t upright, std::size_t n) { return 2 * upright >= n; }

// Counts a container's characters by their quarter turn.
struct QuarterTurnVotes {
  std::array<std::uint32_t, 4> count{};

  void add(const Matrix& m) { ++count[static_cast<std::size_t>(quarter_turn_of(m))]; }
  // The turn that most characters share; a tie keeps the page frame, then the fewer turns.
  int turn() const {
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (count[static_cast<std::size_t>(k)] > count[static_cast<std::size_t>(best)]) best = k;
    return best;
  }
};

// A box of page space in the frame turned clockwise by `turn` quarter turns, where characters
// turned by `turn` stand upright.
constexpr LTComponent to_turned_frame(const LTComponent& c, int turn) {
  switch (turn & 3) {
    case 1: return {c.y0, -c.x1, c.y1, -c.x0};
    case 2: return {-c.x1, -c.y1, -c.x0, -c.y0};
    case 3: return {-c.y1, c.x0, -c.y0, c.x1};
    default: return c;
  }
}

// The inverse of to_turned_frame.
constexpr LTComponent from_turned_frame(const LTComponent& c, int turn) {
  return to_turned_frame(c, 4 - (turn & 3));
}

// plan_layout in the frame turned clockwise by `turn` quarter turns: lines and boxes get the
// classes and the order they have there, and every box (characters, lines, boxes, groups)
// comes back in page space. A line's tracker, which only adding characters reads, stays a
// coordinate of the frame.
LayoutPlan plan_layout(const LAParams& laparams, LayoutArena& arena, int turn);

}  // namespace quarnel
