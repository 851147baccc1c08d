// Small hand-built layout objects for the converter tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/byte_sink.hpp"
#include "layout/types/container.hpp"

namespace quarnel::testing {

// The box is taken as given and not worked out from the text, font or size, so a test can pair any
// text with any box.
inline LTChar make_char(std::string text, Rect box = {0, 0, 10, 10},
                        std::string font = "Helvetica", double size = 10) {
  LTChar c;
  c.component = LTComponent(box);
  c.text = std::move(text);
  c.edit_style([&](LTCharStyle& s) { s.fontname = std::move(font); });
  c.size = size;
  return c;
}

inline TextLineElement char_element(LTChar c) {
  return TextLineElement(std::in_place_type<Owned<LTChar>>, std::move(c));
}
// An annotation is built from text alone and takes no box, which is why make_line does not move x
// for the newline.
inline TextLineElement anno_element(std::string text) {
  return TextLineElement(std::in_place_type<LTAnno>, LTAnno{std::move(text)});
}

// A horizontal line of one-character elements placed side by side, 10 units each.
inline LTTextLineHorizontal make_line(std::vector<std::string> chars, bool newline = true,
                                      double y = 0) {
  LTTextLineHorizontal line = LTTextLineHorizontal::create(0.1);
  double x = 0;
  for (auto& c : chars) {
    line.add_element(char_element(make_char(std::move(c), {x, y, x + 10, y + 10})));
    x += 10;
  }
  if (newline) line.add_element(anno_element("\n"));
  // Set after the last add_element, so the line ends with exactly this box: three elements at y 0
  // give {0, 0, 30, 10}, and an empty list gives a box of zero width.
  line.set_bbox({0, y, x, y + 10});
  return line;
}

inline LTPage page_with(std::vector<LTItem> items, std::int32_t pageid = 1,
                        Rect box = {0, 0, 612, 792}) {
  LTPage page(pageid, box, 0);
  for (auto& i : items) page.add(std::move(i));
  return page;
}

}  // namespace quarnel::testing
