#include "layout/types/group.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quarnel {

namespace {

// Copies the element list of `src` into `dst`; nested groups become empty shells queued for
// filling, so that copying recurses no further.
void copy_shallow(const LTTextGroup& src, LTTextGroup& dst,
                  std::vector<std::pair<const LTTextGroup*, LTTextGroup*>>& todo) {
  dst.component = src.component;
  dst.vertical = src.vertical;
  dst.elements.clear();
  dst.elements.reserve(src.elements.size());
  for (const auto& e : src.elements) {
    if (const auto* b = e.box()) {
      dst.elements.emplace_back(*b);
    } else if (const auto* g = e.group()) {
      auto shell = std::make_unique<LTTextGroup>();
      todo.emplace_back(g, shell.get());
      dst.elements.emplace_back(std::move(shell));
    } else {
      dst.elements.emplace_back(std::unique_ptr<LTTextGroup>());
    }
  }
}

void copy_deep(const LTTextGroup& src, LTTextGroup& dst) {
  std::vector<std::pair<const LTTextGroup*, LTTextGroup*>> todo;
  copy_shallow(src, dst, todo);
  while (!todo.empty()) {
    auto [s, d] = todo.back();
    todo.pop_back();
    copy_shallow(*s, *d, todo);
  }
}

// Sorts stably by key, ascending; an element moves before another only when its key is strictly
// smaller. NaN keys sit after all numbers so the comparator stays a strict weak ordering.
void sort_by_key(std::vector<TextGroupElement>& elems, const std::vector<double>& keys) {
  std::vector<std::size_t> order(elems.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double ka = keys[a], kb = keys[b];
    if (std::isnan(ka)) return false;
    if (std::isnan(kb)) return true;
    return ka < kb;
  });
  std::vector<TextGroupElement> sorted;
  sorted.reserve(elems.size());
  for (std::size_t i : order) sorted.push_back(std::move(elems[i]));
  elems = std::move(sorted);
}

}  // namespace

TextGroupElement::TextGroupElement(const TextGroupElement& o) : value(TextBoxType{}) {
  *this = o;
}

TextGroupElement& TextGroupElement::operator=(const TextGroupElement& o) {
  if (this == &o) return *this;
  if (const auto* b = o.box()) {
    value = *b;
  } else if (const auto* g = o.group()) {
    value = std::make_unique<LTTextGroup>(*g);
  } else {
    value = std::unique_ptr<LTTextGroup>();
  }
  return *this;
}

const LTTextGroup* TextGroupElement::group() const {
  const auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&value);
  return p ? p->get() : nullptr;
}
LTTextGroup* TextGroupElement::group() {
  auto* p = std::get_if<std::unique_ptr<LTTextGroup>>(&value);
  return p ? p->get() : nullptr;
}

LTComponent TextGroupElement::bbox() const {
  if (const auto* b = box()) return box_component(*b);
  if (const auto* g = group()) return g->component;
  return LTComponent();
}

bool TextGroupElement::is_vertical() const {
  if (const auto* b = box()) return std::holds_alternative<LTTextBoxVertical>(*b);
  if (const auto* g = group()) return g->vertical;
  return false;
}

LTTextGroup::LTTextGroup(std::vector<TextGroupElement> elems, bool vert)
    : elements(std::move(elems)), vertical(vert) {
  for (const auto& e : elements) component.unite(e.bbox());
}

LTTextGroup::LTTextGroup(const LTTextGroup& o) {
  copy_deep(o, *this);
}

LTTextGroup& LTTextGroup::operator=(const LTTextGroup& o) {
  if (this != &o) {
    LTTextGroup tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

LTTextGroup& LTTextGroup::operator=(LTTextGroup&& o) noexcept {
  if (this != &o) {
    std::vector<TextGroupElement> old = std::move(elements);
    component = o.component;
    vertical = o.vertical;
    elements = std::move(o.elements);
    LTTextGroup sink;
    sink.elements = std::move(old);  // destroyed iteratively by ~LTTextGroup
  }
  return *this;
}

namespace {

std::unique_ptr<LTTextGroup>* group_slot(TextGroupElement& e) {
  return std::get_if<std::unique_ptr<LTTextGroup>>(&e.value);
}

// Frees a subtree without recursion and without allocating (a destructor that allocates ends
// the process when memory has run out). Groups waiting to be emptied are chained through their
// own last element: a group whose last element is a nested group puts the chain's head in that
// slot, and is taken up again, with its link taken back out, once the nested group is gone.
void dismantle(std::unique_ptr<LTTextGroup> g) {
  std::unique_ptr<LTTextGroup> waiting;
  for (;;) {
    while (g && !g->elements.empty()) {
      std::unique_ptr<LTTextGroup>* slot = group_slot(g->elements.back());
      if (slot == nullptr || !*slot) {
        g->elements.pop_back();
        continue;
      }
      std::unique_ptr<LTTextGroup> nested = std::move(*slot);
      *slot = std::move(waiting);
      waiting = std::move(g);
      g = std::move(nested);
    }
    g.reset();  // empty now: its destructor has nothing to walk
    if (!waiting) return;
    g = std::move(waiting);
    waiting = std::move(*group_slot(g->elements.back()));
    g->elements.pop_back();
  }
}

}  // namespace

LTTextGroup::~LTTextGroup() {
  while (!elements.empty()) {
    std::unique_ptr<LTTextGroup>* slot = group_slot(elements.back());
    std::unique_ptr<LTTextGroup> nested = slot != nullptr ? std::move(*slot) : nullptr;
    elements.pop_back();
    if (nested) dismantle(std::move(nested));
  }
}

void LTTextGroup::analyze(double f) {
  std::vector<LTTextGroup*> stack{this};
  std::vector<double> keys;
  while (!stack.empty()) {
    LTTextGroup* g = stack.back();
    stack.pop_back();
    keys.clear();
    for (auto& e : g->elements) {
      if (auto* b = e.box()) analyze_box(*b);
      const LTComponent c = e.bbox();
      if (g->vertical)
        keys.push_back(std::fma(-(1 + f), c.x0 + c.x1, -(c.y1 * (1 - f))));
      else
        keys.push_back(std::fma(1 - f, c.x0, -((c.y0 + c.y1) * (1 + f))));
    }
    sort_by_key(g->elements, keys);
    // Order of analysing siblings does not matter: each subtree is independent.
    for (auto& e : g->elements)
      if (auto* child = e.group()) stack.push_back(child);
  }
}

std::vector<TextBoxType> LTTextGroup::collect_textboxes() const {
  std::vector<TextBoxType> out;
  // (group, next element position)
  std::vector<std::pair<const LTTextGroup*, std::size_t>> stack{{this, 0}};
  while (!stack.empty()) {
    auto& [g, i] = stack.back();
    if (i == g->elements.size()) {
      stack.pop_back();
      continue;
    }
    const TextGroupElement& e = g->elements[i++];
    if (const auto* b = e.box())
      out.push_back(*b);
    else if (const auto* child = e.group())
      stack.emplace_back(child, 0);
  }
  return out;
}

void IndexAssigner::run(LTTextGroup& group) {
  std::vector<std::pair<LTTextGroup*, std::size_t>> stack{{&group, 0}};
  while (!stack.empty()) {
    auto& [g, i] = stack.back();
    if (i == g->elements.size()) {
      stack.pop_back();
      continue;
    }
    TextGroupElement& e = g->elements[i++];
    if (auto* b = e.box())
      set_box_index(*b, index++);
    else if (auto* child = e.group())
      stack.emplace_back(child, 0);
  }
}

}  // namespace quarnel
