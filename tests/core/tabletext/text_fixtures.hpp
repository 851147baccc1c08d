// Hand-placed table characters with their texts in a page arena.
#pragma once

#include <string_view>
#include <vector>

#include "arena/page_arena.hpp"
#include "table/table_types.hpp"

namespace quarnel::test {

struct CharMaker {
  PageArena arena;
  std::vector<CharObj> chars;

  // A character of the given box; size defaults to its height.
  CharObj& add(std::string_view text, double x0, double top, double x1, double bottom,
               bool upright = true, double size = -1.0) {
    CharObj c;
    c.text = arena.intern(text);
    c.x0 = x0;
    c.x1 = x1;
    c.top = top;
    c.bottom = bottom;
    c.doctop = top;
    c.width = x1 - x0;
    c.height = bottom - top;
    c.size = size < 0 ? bottom - top : size;
    c.upright = upright;
    chars.push_back(c);
    return chars.back();
  }
  // A run of one-character glyphs of `w` units each from x0, on one baseline.
  void word(std::string_view text, double x0, double top, double w = 5.0, double h = 10.0) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      add(text.substr(i, 1), x0 + w * static_cast<double>(i), top,
          x0 + w * static_cast<double>(i + 1), top + h);
    }
  }
  std::vector<const CharObj*> refs() const {
    std::vector<const CharObj*> out;
    for (const CharObj& c : chars) out.push_back(&c);
    return out;
  }
};

}  // namespace quarnel::test
