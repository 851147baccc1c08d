// Characters and pages built in the test, and readers for the analysed result.
#pragma once

#include <string>
#include <vector>

#include "layout/params.hpp"
#include "layout/types/container.hpp"

namespace quarnel::test {

inline LTChar ch(std::string text, double x0, double y0, double x1, double y1) {
  return LTCharBuilder::create({x0, y0, x1, y1}, std::move(text), "F1", y1 - y0).build();
}

// A run of characters of width w and height h, starting at (x, y), one per letter of `s`.
inline std::vector<LTChar> word(const std::string& s, double x, double y, double w = 5,
                                double h = 10) {
  std::vector<LTChar> out;
  for (char c : s) {
    out.push_back(ch(std::string(1, c), x, y, x + w, y + h));
    x += w;
  }
  return out;
}

inline LTPage page_of(const std::vector<LTChar>& chars) {
  LTPage p(1, {0, 0, 612, 792}, 0);
  for (const LTChar& c : chars) p.add(c);
  return p;
}

inline std::vector<const TextBoxType*> text_boxes(const LTPage& p) {
  std::vector<const TextBoxType*> out;
  for (const LTItem& it : p.container.items)
    if (const auto* b = std::get_if<TextBoxType>(&it)) out.push_back(b);
  return out;
}

inline std::vector<std::string> box_texts(const LTPage& p) {
  std::vector<std::string> out;
  for (const TextBoxType* b : text_boxes(p)) out.push_back(box_text(*b));
  return out;
}

}  // namespace quarnel::test
