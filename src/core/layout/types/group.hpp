// Text groups: the reading-order hierarchy of a page, a forest whose leaves are text boxes.
// Groups may nest as deep as the page has boxes, so destruction, copying and every walk use an
// explicit stack instead of recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "layout/types/text.hpp"

namespace quarnel {

struct LTTextGroup;

// A text box or a nested group (owned).
struct TextGroupElement {
  std::variant<TextBoxType, std::unique_ptr<LTTextGroup>> value;

  TextGroupElement(TextBoxType box) : value(std::move(box)) {}
  TextGroupElement(std::unique_ptr<LTTextGroup> group) : value(std::move(group)) {}
  TextGroupElement(const TextGroupElement& o);
  TextGroupElement(TextGroupElement&&) noexcept = default;
  TextGroupElement& operator=(const TextGroupElement& o);
  TextGroupElement& operator=(TextGroupElement&&) noexcept = default;
  ~TextGroupElement() = default;

  const LTTextGroup* group() const;
  LTTextGroup* group();
  const TextBoxType* box() const { return std::get_if<TextBoxType>(&value); }
  TextBoxType* box() { return std::get_if<TextBoxType>(&value); }

  LTComponent bbox() const;
  bool is_vertical() const;
};

struct LTTextGroup {
  LTComponent component;
  std::vector<TextGroupElement> elements;
  bool vertical = false;

  LTTextGroup() = default;
  // The component is the NaN-ignoring union of the elements' boxes.
  LTTextGroup(std::vector<TextGroupElement> elements, bool vertical);
  LTTextGroup(const LTTextGroup& o);
  LTTextGroup(LTTextGroup&&) noexcept = default;
  LTTextGroup& operator=(const LTTextGroup& o);
  LTTextGroup& operator=(LTTextGroup&& o) noexcept;
  ~LTTextGroup();

  // Puts the subtree into reading order: every box sorts its lines, every group its elements
  // by the position key weighted with boxes_flow (between -1 and +1).
  void analyze(double boxes_flow);
  // Copies of the boxes below, depth-first in element order.
  std::vector<TextBoxType> collect_textboxes() const;
};

// Numbers boxes depth-first in element order, continuing across calls.
struct IndexAssigner {
  std::int32_t index = 0;
  void run(LTTextGroup& group);
};

}  // namespace quarnel
