#include "layout/turned_frame.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "layout/arena.hpp"

namespace quarnel {

namespace {

// Boxes and the groups of the reading-order hierarchy, back out of the frame of `turn`.
void boxes_from_turned_frame(LayoutArena& arena, LayoutPlan& plan, int turn) {
  for (ArenaTextBox& b : arena.boxes) b.component = from_turned_frame(b.component, turn);
  if (!plan.groups) return;
  // Groups nest as deep as the page has boxes: an explicit stack.
  std::vector<LTTextGroup*> stack;
  for (LTTextGroup& g : *plan.groups) stack.push_back(&g);
  while (!stack.empty()) {
    LTTextGroup* g = stack.back();
    stack.pop_back();
    g->component = from_turned_frame(g->component, turn);
    for (TextGroupElement& e : g->elements) {
      if (TextBoxType* b = e.box())
        std::visit([&](auto& box) { box.component = from_turned_frame(box.component, turn); },
                   *b);
      else if (LTTextGroup* child = e.group())
        stack.push_back(child);
    }
  }
}

// A line's first element is always a character: word spaces come only between characters.
CharId first_char(const LayoutArena& arena, LineId l) { return arena.lines[l].elements[0].id; }

// The lines and boxes of the characters reading in `turn`, made in that turn's frame and handed
// back in page space; `ids` is scratch.
GroupedText group_turn(const LAParams& laparams, LayoutArena& arena, int turn,
                       std::vector<CharId>& ids) {
  ids.clear();
  for (CharId c = 0; c < arena.chars.size(); ++c)
    if (arena.turns[c] == turn) ids.push_back(c);
  for (CharId c : ids) arena.chars[c].component = to_turned_frame(arena.chars[c].component, turn);
  const LineId first_line = arena.lines.size();
  const BoxId first_box = arena.boxes.size();
  GroupedText text = box_lines(laparams, arena, group_objects_arena(laparams, arena, ids));
  for (CharId c : ids)
    arena.chars[c].component = from_turned_frame(arena.chars[c].component, turn);
  for (LineId l = first_line; l < arena.lines.size(); ++l)
    arena.lines[l].component = from_turned_frame(arena.lines[l].component, turn);
  for (BoxId b = first_box; b < arena.boxes.size(); ++b)
    arena.boxes[b].component = from_turned_frame(arena.boxes[b].component, turn);
  return text;
}

}  // namespace

LayoutPlan plan_layout(const LAParams& laparams, LayoutArena& arena, int turn) {
  if ((turn & 3) == 0) return plan_layout(laparams, arena);
  for (LayoutChar& c : arena.chars) c.component = to_turned_frame(c.component, turn);
  LayoutPlan plan = plan_layout(laparams, arena);
  for (LayoutChar& c : arena.chars) c.component = from_turned_frame(c.component, turn);
  for (ArenaTextLine& l : arena.lines) l.component = from_turned_frame(l.component, turn);
  boxes_from_turned_frame(arena, plan, turn);
  return plan;
}

LayoutPlan plan_page_layout(const LAParams& laparams, LayoutArena& arena) {
  assign_reading_turns(laparams, arena);
  QuarterTurnVotes votes;
  for (std::uint8_t t : arena.turns) ++votes.count[t];
  const int reading_turn = votes.turn();
  if (votes.count[static_cast<std::size_t>(reading_turn)] == arena.chars.size())
    return plan_layout(laparams, arena, reading_turn);

  GroupedText all;
  std::vector<CharId> ids;
  for (int turn = 0; turn < 4; ++turn) {
    if (votes.count[static_cast<std::size_t>(turn)] == 0) continue;
    GroupedText text = group_turn(laparams, arena, turn, ids);
    all.boxes.insert(all.boxes.end(), text.boxes.begin(), text.boxes.end());
    all.empty_lines.insert(all.empty_lines.end(), text.empty_lines.begin(),
                           text.empty_lines.end());
  }
  // Boxes and empty lines of all turns in drawing order, as one turn gives them: a box where
  // its earliest character is, a line where its first one is.
  std::vector<CharId> earliest(arena.boxes.size(), 0);
  for (BoxId b : all.boxes) {
    CharId first = first_char(arena, arena.boxes[b].lines.front());
    for (LineId l : arena.boxes[b].lines) first = std::min(first, first_char(arena, l));
    earliest[b] = first;
  }
  std::stable_sort(all.boxes.begin(), all.boxes.end(),
                   [&](BoxId a, BoxId b) { return earliest[a] < earliest[b]; });
  std::stable_sort(all.empty_lines.begin(), all.empty_lines.end(), [&](LineId a, LineId b) {
    return first_char(arena, a) < first_char(arena, b);
  });

  for (BoxId b : all.boxes)
    arena.boxes[b].component = to_turned_frame(arena.boxes[b].component, reading_turn);
  LayoutPlan plan = order_text(laparams, arena, std::move(all));
  boxes_from_turned_frame(arena, plan, reading_turn);
  return plan;
}

}  // namespace quarnel
