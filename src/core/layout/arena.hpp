// LayoutArena: an index arena living for one page analysis. Characters, word spaces and line
// ends, lines and boxes are stored once and referred to by index, so that grouping and
// regrouping never copy a character; characters are copied once, when finished lines are
// materialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layout/params.hpp"
#include "layout/types/char.hpp"
#include "layout/types/component.hpp"
#include "layout/types/owned.hpp"
#include "layout/types/text.hpp"

namespace quarnel {

using CharId = std::size_t;
using AnnoId = std::size_t;
using LineId = std::size_t;
using BoxId = std::size_t;

struct ArenaElem {
  bool is_anno = false;
  std::size_t id = 0;  // CharId or AnnoId
};

struct ArenaTextLine {
  bool vertical = false;
  LTComponent component;
  double word_margin = 0.0;
  // x1_tracker (horizontal, +MAX before the first character) or y0_tracker (vertical, -MAX).
  double tracker = kMaxDouble;
  std::vector<ArenaElem> elements;

  static ArenaTextLine create(bool vertical, double word_margin) {
    ArenaTextLine l;
    l.vertical = vertical;
    l.word_margin = word_margin;
    l.tracker = vertical ? -kMaxDouble : kMaxDouble;
    return l;
  }
};

struct ArenaTextBox {
  bool vertical = false;
  std::vector<LineId> lines;
};

struct LayoutArena {
  // Each character is held once, already in the box that a finished line keeps it in.
  std::vector<Owned<LTChar>> chars;
  std::vector<LTAnno> annos;
  std::vector<ArenaTextLine> lines;
  std::vector<ArenaTextBox> boxes;

  CharId push_char(LTChar c) {
    chars.emplace_back(std::move(c));
    return chars.size() - 1;
  }
  AnnoId push_anno(LTAnno a) {
    annos.push_back(std::move(a));
    return annos.size() - 1;
  }
  LineId push_line(ArenaTextLine l) {
    lines.push_back(std::move(l));
    return lines.size() - 1;
  }
  BoxId push_box(ArenaTextBox b) {
    boxes.push_back(std::move(b));
    return boxes.size() - 1;
  }

  const LTComponent& line_bbox(LineId id) const { return lines[id].component; }
  double line_width(LineId id) const { return lines[id].component.width(); }
  double line_height(LineId id) const { return lines[id].component.height(); }
  bool line_is_vertical(LineId id) const { return lines[id].vertical; }

  // Width or height <= 0, or the element texts are non-empty and all Unicode White_Space.
  bool line_is_empty(LineId id) const;
  TextLineType materialize_line(LineId id) const;
  TextBoxType materialize_box(BoxId id) const;

  // As materialize_line / materialize_box, but the last of the uses announced with note_use
  // moves the line's characters out of the arena instead of copying them.
  void note_use(LineId id) {
    if (uses_.size() < lines.size()) uses_.resize(lines.size(), 0);
    ++uses_[id];
  }
  TextLineType take_line(LineId id);
  TextBoxType take_box(BoxId id);

 private:
  template <typename Self>
  static TextLineType build_line(Self& arena, LineId id, bool move);
  template <typename Self>
  static TextBoxType build_box(Self& arena, BoxId id);
  std::vector<std::uint32_t> uses_;
};

// Characters (in drawing order) into lines; returns the new line ids in creation order.
std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena);

void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                       const LTChar& ch, CharId char_idx, double word_margin);
void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                     const LTChar& ch, CharId char_idx, double word_margin);
// Ends the line with a "\n" line end.
void analyze_line(std::vector<LTAnno>& annos, std::vector<ArenaTextLine>& lines, LineId id);

// Lines into boxes (appended to arena.boxes); returns the new box ids in output order: each box
// where its smallest member position is.
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         const std::vector<LineId>& line_ids);

}  // namespace quarnel
