/*
 * Makes the character and virtual-text values of a page layout, either from a builder's own style
 * fields or from a style record the caller passes in, which lets characters drawn alike point to
 * one record.
 */
#include "layout/types/char.hpp"

namespace quarnel {

LTChar LTCharBuilder::build() const {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = text;
  c.size = size;
  c.upright = upright_;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  // The values follow the field order of LTCharStyle, with the non-stroking colour first; both
  // colours have one type, so swapping them would still compile.
  c.style = LTCharStyle{fontname, tag_, ncs_, scs_, non_stroking_color_, stroking_color_};
  return c;
}

LTChar LTChar::with_style(Rect bbox, SharedString text, double size, bool upright, double adv,
                          Matrix matrix, std::optional<std::int32_t> mcid, SharedCharStyle style) {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = std::move(text);
  c.size = size;
  c.upright = upright;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  c.style = std::move(style);
  return c;
}

LTAnno LTAnno::space() {
  // Never destroyed: a stream's thread may still lay out a page while the process ends.
  static const SharedString& text = *new SharedString(SharedString::constant(" "));
  return LTAnno{text};
}

LTAnno LTAnno::newline() {
  static const SharedString& text = *new SharedString(SharedString::constant("\n"));
  return LTAnno{text};
}

}  // namespace quarnel
