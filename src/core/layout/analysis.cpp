// The page's layout analysis: characters into lines, lines into boxes, boxes into reading order
// (through the group hierarchy when boxes_flow is set, by position otherwise).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>

#include "layout/arena.hpp"
#include "layout/bidi.hpp"
#include "layout/textbox_grouping.hpp"
#include "layout/turned_frame.hpp"
#include "layout/types/container.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// True when every code point of the UTF-8 text is White_Space (false on malformed bytes).
bool all_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    std::size_t len;
    if (b < 0x80)
      c = b, len = 1;
    else if ((b & 0xE0) == 0xC0)
      c = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0)
      c = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0)
      c = b & 0x07, len = 4;
    else
      return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

// 1000 * v truncated toward zero, saturating; NaN gives 0.
std::int64_t q(double v) {
  const double t = 1000.0 * v;
  if (std::isnan(t)) return 0;
  if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(t);
}

std::tuple<int, std::int64_t, std::int64_t> position_key(const ArenaTextBox& b) {
  const LTComponent& c = b.component;
  if (b.vertical) return {0, q(-c.x1), q(-c.y0)};
  return {1, q(-c.y0), q(c.x0)};
}

// Descending by value; NaN keys, which the ordering counts as equal to everything, are placed
// after all numbers so that the comparator stays a strict weak ordering.
bool before_desc(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

// Lines top first (horizontal boxes, by y1) or rightmost first (vertical boxes, by x1), stable.
void order_box_lines(LayoutArena& arena, ArenaTextBox& box) {
  const auto& lines = arena.lines;
  if (box.vertical) {
    std::stable_sort(box.lines.begin(), box.lines.end(), [&](LineId a, LineId b) {
      return before_desc(lines[a].component.x1, lines[b].component.x1);
    });
  } else {
    std::stable_sort(box.lines.begin(), box.lines.end(), [&](LineId a, LineId b) {
      return before_desc(lines[a].component.y1, lines[b].component.y1);
    });
  }
}

// A box that stands in for arena box `id` in the reading-order grouping, which reads boxes,
// directions and (for its caller) indexes only.
TextBoxType stand_in(const ArenaTextBox& b, BoxId id) {
  if (b.vertical) {
    LTTextBoxVertical v;
    v.component = b.component;
    v.index = static_cast<std::int32_t>(id);
    return v;
  }
  LTTextBoxHorizontal h;
  h.component = b.component;
  h.index = static_cast<std::int32_t>(id);
  return h;
}

// Calls f(box) for every box of `group`, depth-first in element order.
template <typename Group, typename F>
void for_each_box(Group& group, F f) {
  std::vector<std::pair<Group*, std::size_t>> stack{{&group, 0}};
  while (!stack.empty()) {
    auto& [g, i] = stack.back();
    if (i == g->elements.size()) {
      stack.pop_back();
      continue;
    }
    auto& e = g->elements[i++];
    if (auto* b = e.box())
      f(*b);
    else if (auto* child = e.group())
      stack.emplace_back(child, 0);
  }
}

}  // namespace

bool LayoutArena::line_is_empty(LineId id) const {
  const ArenaTextLine& l = lines[id];
  if (l.component.width() <= 0 || l.component.height() <= 0) return true;
  bool any = false;
  for (const ArenaElem& e : l.elements) {
    const std::string_view t = e.is_anno ? std::string_view(annos[e.id].text) : chars[e.id].text;
    if (t.empty()) continue;
    any = true;
    if (!all_white_space(t)) return false;
  }
  return any;
}

std::string arena_line_text(const LayoutArena& arena, LineId id, std::string& scratch) {
  scratch.clear();
  for (const ArenaElem& e : arena.lines[id].elements)
    scratch += e.is_anno ? std::string_view(arena.annos[e.id].text) : arena.chars[e.id].text;
  return reorder_text_for_output(scratch);
}

template <typename Self>
TextLineType LayoutArena::build_line(Self& arena, LineId id, bool move) {
  const ArenaTextLine& l = arena.lines[id];
  std::vector<TextLineElement> elems;
  elems.reserve(l.elements.size());
  for (const ArenaElem& e : l.elements) {
    if (e.is_anno) {
      elems.emplace_back(arena.annos[e.id]);
    } else if constexpr (!std::is_const_v<Self>) {
      if (move)
        elems.emplace_back(Owned<LTChar>(std::move(arena.objects[e.id])));
      else
        elems.emplace_back(Owned<LTChar>(arena.objects[e.id]));  // deep copy
    } else {
      elems.emplace_back(Owned<LTChar>(arena.objects[e.id]));
    }
  }
  if (l.vertical) {
    LTTextLineVertical v;
    v.component = l.component;
    v.word_margin = l.word_margin;
    v.y0_tracker = l.tracker;
    v.elements = std::move(elems);
    return v;
  }
  LTTextLineHorizontal h;
  h.component = l.component;
  h.word_margin = l.word_margin;
  h.x1_tracker = l.tracker;
  h.elements = std::move(elems);
  return h;
}

template <typename Self>
TextBoxType LayoutArena::build_box(Self& arena, BoxId id) {
  const ArenaTextBox& b = arena.boxes[id];
  auto line = [&](LineId l) {
    if constexpr (std::is_const_v<Self>)
      return arena.materialize_line(l);
    else
      return arena.take_line(l);
  };
  if (b.vertical) {
    LTTextBoxVertical v;
    v.component = b.component;
    v.lines.reserve(b.lines.size());
    for (LineId l : b.lines) v.lines.push_back(std::get<LTTextLineVertical>(line(l)));
    return v;
  }
  LTTextBoxHorizontal h;
  h.component = b.component;
  h.lines.reserve(b.lines.size());
  for (LineId l : b.lines) h.lines.push_back(std::get<LTTextLineHorizontal>(line(l)));
  return h;
}

TextLineType LayoutArena::materialize_line(LineId id) const {
  return build_line(*this, id, false);
}
TextBoxType LayoutArena::materialize_box(BoxId id) const {
  return build_box(*this, id);
}

TextLineType LayoutArena::take_line(LineId id) {
  // A line normally has one use; only the literal grouping of odd geometry can list a line in
  // two boxes, and then the earlier uses copy.
  const bool last = id < uses_.size() && uses_[id] > 0 && --uses_[id] == 0;
  return build_line(*this, id, last);
}
TextBoxType LayoutArena::take_box(BoxId id) {
  return build_box(*this, id);
}

GroupedText box_lines(const LAParams& laparams, LayoutArena& arena,
                      const std::vector<LineId>& line_ids) {
  GroupedText out;
  std::vector<LineId> full_lines;
  for (LineId id : line_ids)
    (arena.line_is_empty(id) ? out.empty_lines : full_lines).push_back(id);
  out.boxes = group_textlines_arena(laparams, arena, full_lines);
  for (BoxId b : out.boxes) {
    ArenaTextBox& box = arena.boxes[b];
    box.component = LTComponent();
    for (LineId l : box.lines) box.component.unite(arena.lines[l].component);
    order_box_lines(arena, box);
  }
  return out;
}

LayoutPlan order_text(const LAParams& laparams, LayoutArena& arena, GroupedText text) {
  LayoutPlan plan;
  plan.empty_lines = std::move(text.empty_lines);
  const std::vector<BoxId>& box_ids = text.boxes;

  // Without the hierarchy (or without its result), boxes are read by position.
  auto by_position = [&] {
    plan.boxes = box_ids;
    std::stable_sort(plan.boxes.begin(), plan.boxes.end(), [&](BoxId a, BoxId b) {
      return position_key(arena.boxes[a]) < position_key(arena.boxes[b]);
    });
  };
  if (!laparams.boxes_flow) {
    by_position();
    return plan;
  }
  std::vector<TextGroupElement> elems;
  elems.reserve(box_ids.size());
  for (BoxId b : box_ids) elems.emplace_back(stand_in(arena.boxes[b], b));
  // Past the grouping's work budget the page reads as it would without boxes_flow.
  auto grouping = group_textboxes_bounded(std::move(elems), limits::kMaxReadingOrderWork);
  if (!grouping) {
    by_position();
    return plan;
  }
  std::vector<LTTextGroup> tops = std::move(*grouping);
  plan.boxes.reserve(box_ids.size());
  for (LTTextGroup& g : tops) {
    g.analyze(*laparams.boxes_flow);
    for_each_box(g, [&](const TextBoxType& b) {
      plan.boxes.push_back(static_cast<BoxId>(box_index(b)));
    });
  }
  plan.groups = std::move(tops);
  return plan;
}

LayoutPlan plan_layout(const LAParams& laparams, LayoutArena& arena) {
  return order_text(laparams, arena,
                    box_lines(laparams, arena, group_objects_arena(laparams, arena)));
}

void LTLayoutContainer::analyze(const LAParams& laparams) {
  LayoutArena arena;
  std::vector<LTItem> others;
  arena.turns.reserve(items.size());
  for (LTItem& it : items) {
    if (auto* c = std::get_if<LTChar>(&it)) {
      arena.turns.push_back(glyph_turn_code(c->matrix));
      arena.push_char(std::move(*c));
    } else {
      others.push_back(std::move(it));
    }
  }
  // Released, not cleared: the list had a slot for every character, which the page would
  // otherwise keep for its lifetime.
  std::vector<LTItem>().swap(items);
  if (arena.chars.empty()) {
    items = std::move(others);
    return;
  }
  LayoutPlan plan = plan_page_layout(laparams, arena);

  for (BoxId b : plan.boxes)
    for (LineId l : arena.boxes[b].lines) arena.note_use(l);
  for (LineId l : plan.empty_lines) arena.note_use(l);
  std::vector<TextBoxType> boxes;
  boxes.reserve(plan.boxes.size());
  for (BoxId b : plan.boxes) boxes.push_back(arena.take_box(b));

  if (plan.groups) {
    // Boxes are numbered in reading order, which is the order the hierarchy lists them in; the
    // hierarchy gets the page's boxes in place of its stand-ins, as frames (box, number and
    // direction) without their lines: its readers want no more, and copying the lines would
    // hold every character of the page twice.
    std::vector<std::size_t> position(arena.boxes.size(), 0);
    for (std::size_t k = 0; k < plan.boxes.size(); ++k) {
      position[plan.boxes[k]] = k;
      set_box_index(boxes[k], static_cast<std::int32_t>(k));
    }
    for (LTTextGroup& g : *plan.groups) {
      for_each_box(g, [&](TextBoxType& b) {
        b = std::visit(
            [](const auto& full) -> TextBoxType {
              std::decay_t<decltype(full)> frame;
              frame.component = full.component;
              frame.index = full.index;
              return frame;
            },
            boxes[position[static_cast<BoxId>(box_index(b))]]);
      });
    }
    groups = std::move(plan.groups);
  }

  items.reserve(boxes.size() + others.size() + plan.empty_lines.size());
  for (TextBoxType& b : boxes) items.emplace_back(std::move(b));
  for (LTItem& it : others) items.push_back(std::move(it));
  for (LineId id : plan.empty_lines) items.emplace_back(arena.take_line(id));
}

}  // namespace quarnel
