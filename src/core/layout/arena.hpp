// LayoutArena: an index arena living for one page analysis. Characters, word spaces and line
// ends, lines and boxes are stored once and referred to by index, so that grouping and
// regrouping never copy a character. The analysis reads a character's box and text only, so it
// holds compact records; full LTChar objects exist only when a caller handed them in (layout
// objects), and are moved into the lines materialised from the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/params.hpp"
#include "layout/types/char.hpp"
#include "layout/types/component.hpp"
#include "layout/types/owned.hpp"
#include "layout/types/group.hpp"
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
  // The union of the line boxes taken in the order the grouping found the lines (the sign of a
  // zero edge depends on it); set by plan_layout.
  LTComponent component;
};

// What the analysis reads of a character. `text` is borrowed: from the page arena's interned
// texts on the text road, or from the LTChar held in LayoutArena::objects.
struct LayoutChar {
  LTComponent component;
  std::string_view text;
};

struct LayoutArena {
  std::vector<LayoutChar> chars;
  // The characters handed in as layout objects, by CharId (a deque: the texts of `chars` point
  // into them, so they never move). Empty when the page is laid out for its text only.
  std::deque<LTChar> objects;
  std::vector<LTAnno> annos;
  std::vector<ArenaTextLine> lines;
  std::vector<ArenaTextBox> boxes;
  // By CharId: how each character's glyph stands (glyph_turn_code), then the quarter turn in
  // which it reads (assign_reading_turns).
  std::vector<std::uint8_t> turns;

  CharId push_char(LTChar c) {
    objects.push_back(std::move(c));
    chars.push_back({objects.back().component, objects.back().text});
    return chars.size() - 1;
  }
  // A character known by its box and text only.
  CharId push_char(const LTComponent& component, std::string_view text) {
    chars.push_back({component, text});
    return chars.size() - 1;
  }
  // Empties the arena for the next page; capacity is kept.
  void clear() {
    chars.clear();
    objects.clear();
    annos.clear();
    lines.clear();
    boxes.clear();
    turns.clear();
    uses_.clear();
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
// The same for the characters `ids` (ascending) alone, as if the page held no others.
std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena,
                                        std::span<const CharId> ids);

void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                       const LayoutChar& ch, CharId char_idx, double word_margin);
void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line,
                                     const LayoutChar& ch, CharId char_idx, double word_margin);
// Ends the line with a "\n" line end.
void analyze_line(std::vector<LTAnno>& annos, std::vector<ArenaTextLine>& lines, LineId id);

// Lines into boxes (appended to arena.boxes); returns the new box ids in output order: each box
// where its smallest member position is.
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena,
                                         const std::vector<LineId>& line_ids);

// The outcome of analysing the characters of an arena: which lines and boxes the page shows,
// in output order. Both the layout objects of a page and its plain text are made from it.
struct LayoutPlan {
  // Text boxes in reading order, each box's lines already in their order within the box.
  std::vector<BoxId> boxes;
  // Lines with nothing to show, which follow every other item of the page.
  std::vector<LineId> empty_lines;
  // With boxes_flow: the reading-order hierarchy, whose boxes are stand-ins holding only their
  // box and, as their index, their BoxId.
  std::optional<std::vector<LTTextGroup>> groups;
};

// Lines, boxes and reading order of the characters in `arena` (at least one).
LayoutPlan plan_layout(const LAParams& laparams, LayoutArena& arena);

// The two halves of plan_layout. Lines grouped into boxes, each box with its component set and
// its lines in order; the lines with nothing to show are set apart.
struct GroupedText {
  std::vector<BoxId> boxes;
  std::vector<LineId> empty_lines;
};
GroupedText box_lines(const LAParams& laparams, LayoutArena& arena,
                      const std::vector<LineId>& line_ids);
// The reading order of grouped boxes, read from their components.
LayoutPlan order_text(const LAParams& laparams, LayoutArena& arena, GroupedText text);

// The display-order text of a line, as LTTextLine::get_text gives it; `scratch` is reused.
std::string arena_line_text(const LayoutArena& arena, LineId id, std::string& scratch);

}  // namespace quarnel
