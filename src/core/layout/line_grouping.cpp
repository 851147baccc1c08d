// Characters into text lines: runs of neighbouring characters that overlap across the reading
// direction and stand close along it, with word spaces at wide gaps and a line end after each.
#include <algorithm>

#include "layout/arena.hpp"
#include "layout/char_pairs.hpp"

namespace quarnel {

namespace {

void add_char(LayoutArena& arena, LineId line, CharId c, double word_margin) {
  if (arena.lines[line].vertical)
    add_char_to_vertical_line_arena(arena.annos, arena.lines[line], arena.chars[c], c,
                                    word_margin);
  else
    add_char_to_horizontal_line_arena(arena.annos, arena.lines[line], arena.chars[c], c,
                                      word_margin);
}

// A lone character has no neighbour to give a direction, so its line is made horizontal.
LineId single_char_line(const LAParams& p, LayoutArena& arena, CharId c) {
  const LineId id = arena.push_line(ArenaTextLine::create(false, p.word_margin));
  add_char(arena, id, c, p.word_margin);
  analyze_line(arena.annos, arena.lines, id);
  return id;
}

}  // namespace

// tracker holds the right edge of the last character added; at kMaxDouble the gap test is skipped.
// Elements pair a flag with an index: true points into annos, false into the arena's characters.
void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                       const LayoutChar& ch, CharId char_idx, double word_margin) {
  const LTComponent& c = ch.component;
  // With word_margin 0.1, a character 10 wide and 12 high gives a margin of 1.2: after a tracker
  // of 100, a start at 101.5 gets a space (100 < 100.3), one at 101 does not.
  const double margin = word_margin * nan_max(c.width(), c.height());
  if (line.tracker != kMaxDouble && line.tracker < c.x0 - margin) {
    annos.push_back(LTAnno::space());
    line.elements.push_back({true, annos.size() - 1});
  }
  line.tracker = c.x1;
  line.component.unite(c);
  line.elements.push_back({false, char_idx});
}

void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                     const LayoutChar& ch, CharId char_idx, double word_margin) {
  const LTComponent& c = ch.component;
  const double margin = word_margin * nan_max(c.width(), c.height());
  // The horizontal test mirrored for text running downwards: tracker is the last bottom edge, and
  // a space goes in when the new top lies more than the margin below it.
  if (line.tracker != -kMaxDouble && line.tracker > c.y1 + margin) {
    annos.push_back(LTAnno::space());
    line.elements.push_back({true, annos.size() - 1});
  }
  line.tracker = c.y0;
  line.component.unite(c);
  line.elements.push_back({false, char_idx});
}

// Call once per line, after its last character, since another call would append another newline.
void analyze_line(std::vector<LTAnno>& annos, std::vector<ArenaTextLine>& lines, LineId id) {
  annos.push_back(LTAnno::newline());
  lines[id].elements.push_back({true, annos.size() - 1});
}

namespace {

// The pairs walk over n characters, the k-th of which is at(k).
template <typename At>
std::vector<LineId> group_chars(const LAParams& p, LayoutArena& arena, std::size_t n, At at) {
  std::vector<LineId> out;
  if (n == 0) return out;
  if (n == 1) {
    out.push_back(single_char_line(p, arena, at(0)));
    return out;
  }
  constexpr LineId kNoLine = static_cast<LineId>(-1);
  LineId open = kNoLine;
  // Each character lands in exactly one line. For A, B, C with only A and B aligned horizontally,
  // step 1 opens a line with both, step 2 closes it without taking C, and C gets its own line
  // after the loop.
  for (std::size_t i = 1; i < n; ++i) {
    const CharId prev = at(i - 1);
    const CharId cur = at(i);
    const LTComponent& a = arena.chars[prev].component;
    const LTComponent& b = arena.chars[cur].component;
    const bool h = halign(p, a, b);
    const bool v = valign(p, a, b);
    if (open != kNoLine) {
      const bool vert = arena.lines[open].vertical;
      if ((!vert && h) || (vert && v)) {
        add_char(arena, open, cur, p.word_margin);
      } else {
        analyze_line(arena.annos, arena.lines, open);
        out.push_back(open);
        open = kNoLine;
      }
    } else if (v != h) {
      // Exactly one direction fits, so this pair fixes the line's orientation. When both or
      // neither fit, prev goes out alone and cur is tried with its successor.
      open = arena.push_line(ArenaTextLine::create(v, p.word_margin));
      add_char(arena, open, prev, p.word_margin);
      add_char(arena, open, cur, p.word_margin);
    } else {
      out.push_back(single_char_line(p, arena, prev));
    }
  }
  if (open != kNoLine) {
    analyze_line(arena.annos, arena.lines, open);
    out.push_back(open);
  } else {
    out.push_back(single_char_line(p, arena, at(n - 1)));
  }
  return out;
}

}  // namespace

std::vector<LineId> group_objects_arena(const LAParams& p, LayoutArena& arena) {
  return group_chars(p, arena, arena.chars.size(), [](std::size_t k) { return CharId{k}; });
}

// ids gives the walking order; the lines still store arena character ids, not positions in ids.
std::vector<LineId> group_objects_arena(const LAParams& p, LayoutArena& arena,
                                        std::span<const CharId> ids) {
  return group_chars(p, arena, ids.size(), [ids](std::size_t k) { return ids[k]; });
}

}  // namespace quarnel
