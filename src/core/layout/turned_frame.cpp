#include "layout/turned_frame.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "layout/arena.hpp"

namespace quarnel {

namespace {

void leave_turned_frame(LayoutArena& arena, LayoutPlan& plan, int turn) {
  for (LayoutChar& c : arena.chars) c.component = from_turned_frame(c.component, turn);
  for (ArenaTextLine& l : arena.lines) l.component = from_turned_frame(l.component, turn);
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

}  // namespace

LayoutPlan plan_layout(const LAParams& laparams, LayoutArena& arena, int turn) {
  if ((turn & 3) == 0) return plan_layout(laparams, arena);
  for (LayoutChar& c : arena.chars) c.component = to_turned_frame(c.component, turn);
  LayoutPlan plan = plan_layout(laparams, arena);
  leave_turned_frame(arena, plan, turn);
  return plan;
}

}  // namespace quarnel
