// Text that a page shows turned by a quarter turn (an upright page with /Rotate 90, text drawn
// turned on an unturned page) is grouped in the frame in which it stands upright: the line and
// box rules look for runs along x and stacks along y, which turned text does not form. The
// frame is the page's space turned by a multiple of a quarter turn; every coordinate moves by
// negation and exchange only, so taking boxes back out of the frame gives the same bits. A page
// whose text reads in more than one direction (a drawing's upright title block beside turned
// notes, a turned stamp in an upright page's margin) groups each direction in its own frame.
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

// How a character's glyph stands, as glyph_turn_code gives it: the quarter turn of a matrix that
// turns (positive determinant), or kMirroredGlyph for a mirrored, flat or broken one, which reads
// in the page frame whatever the positions say.
constexpr std::uint8_t kMirroredGlyph = 4;

inline std::uint8_t glyph_turn_code(const Matrix& m) {
  if (m.c == 0 && m.d > 0 && m.a > 0) return 0;  // the one test most characters need
  if (!(m.a * m.d - m.b * m.c > 0)) return kMirroredGlyph;
  return static_cast<std::uint8_t>(quarter_turn_of(m));
}

// Rewrites arena.turns, which holds each character's glyph_turn_code, into the quarter turn in
// which the character reads. Characters drawn one after the other that stand side by side in
// the frame of their glyphs form a run; the run reads in that frame when its characters mostly
// step forward in it, and in the opposite one (half a turn more) when they mostly step back, as
// text drawn with a font whose own matrix turns its glyphs does. Stepping back tells only for
// letters of a left-to-right script: right-to-left script steps back when drawn in logical
// order, and spaces, digits and marks say nothing of a reading direction. A run whose positions
// cannot tell reads half a turn away when more than half of the page's characters of its glyph
// turn do, else as its glyphs stand (so vertical writing, one character a step, keeps its
// frame beside a few words that step back). Linear in the characters; no allocation.
void assign_reading_turns(const LAParams& laparams, LayoutArena& arena);

// Counts a page's characters by the quarter turn in which they read.
struct QuarterTurnVotes {
  std::array<std::uint32_t, 4> count{};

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

// The layout of a page's characters (at least one), arena.turns holding their glyph turn codes:
// the characters of each reading turn (assign_reading_turns) are grouped into lines and boxes in
// their own frame, and all boxes are then read together in the frame of the turn most
// characters read in (a tie keeps the page frame, then the fewer turns). A page whose
// characters all read in one turn is laid out by plan_layout in that turn's frame.
LayoutPlan plan_page_layout(const LAParams& laparams, LayoutArena& arena);

}  // namespace quarnel
