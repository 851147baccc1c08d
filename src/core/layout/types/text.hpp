// Text lines (characters and virtual text in reading order) and text boxes (blocks of lines of
// one direction). The text of a line is put into display order when it is read (bidi.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "layout/types/char.hpp"
#include "layout/types/component.hpp"
#include "layout/types/owned.hpp"

namespace quarnel {

// A character (held through a pointer, so the element list stays small) or virtual text.
using TextLineElement = std::variant<Owned<LTChar>, LTAnno>;

const std::string& element_text(const TextLineElement& e);

struct LTTextLineHorizontal {
  LTComponent component;
  double word_margin = 0.0;
  double x1_tracker = kMaxDouble;  // right edge of the last character added
  std::vector<TextLineElement> elements;

  static LTTextLineHorizontal create(double word_margin) {
    LTTextLineHorizontal l;
    l.word_margin = word_margin;
    return l;
  }
  void set_bbox(Rect r) { component = LTComponent(r); }
  void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
  std::string get_text() const;
};

struct LTTextLineVertical {
  LTComponent component;
  double word_margin = 0.0;
  double y0_tracker = -kMaxDouble;  // bottom edge of the last character added
  std::vector<TextLineElement> elements;

  static LTTextLineVertical create(double word_margin) {
    LTTextLineVertical l;
    l.word_margin = word_margin;
    return l;
  }
  void set_bbox(Rect r) { component = LTComponent(r); }
  void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
  std::string get_text() const;
};

using TextLineType = std::variant<LTTextLineHorizontal, LTTextLineVertical>;

inline const LTComponent& line_component(const TextLineType& l) {
  return std::visit([](const auto& x) -> const LTComponent& { return x.component; }, l);
}
inline std::string line_text(const TextLineType& l) {
  return std::visit([](const auto& x) { return x.get_text(); }, l);
}

struct LTTextBoxHorizontal {
  LTComponent component;
  std::vector<LTTextLineHorizontal> lines;
  std::int32_t index = -1;  // place in reading order once the page is numbered

  void add(LTTextLineHorizontal line) {
    component.unite(line.component);
    lines.push_back(std::move(line));
  }
  // Lines top first (by y1, descending), stable.
  void analyze();
  std::string get_text() const;
};

struct LTTextBoxVertical {
  LTComponent component;
  std::vector<LTTextLineVertical> lines;
  std::int32_t index = -1;

  void add(LTTextLineVertical line) {
    component.unite(line.component);
    lines.push_back(std::move(line));
  }
  // Lines rightmost first (by x1, descending), stable.
  void analyze();
  std::string get_text() const;
};

using TextBoxType = std::variant<LTTextBoxHorizontal, LTTextBoxVertical>;

inline const LTComponent& box_component(const TextBoxType& b) {
  return std::visit([](const auto& x) -> const LTComponent& { return x.component; }, b);
}
inline std::int32_t box_index(const TextBoxType& b) {
  return std::visit([](const auto& x) { return x.index; }, b);
}
inline void set_box_index(TextBoxType& b, std::int32_t i) {
  std::visit([i](auto& x) { x.index = i; }, b);
}
inline std::string box_text(const TextBoxType& b) {
  return std::visit([](const auto& x) { return x.get_text(); }, b);
}
inline void analyze_box(TextBoxType& b) {
  std::visit([](auto& x) { x.analyze(); }, b);
}

}  // namespace quarnel
