#include "layout/types/char.hpp"

namespace quarnel {

LTChar LTCharBuilder::build() const {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = text;
  c.fontname = fontname;
  c.size = size;
  c.upright = upright_;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  c.tag = tag_;
  c.ncs = ncs_;
  c.scs = scs_;
  c.non_stroking_color = non_stroking_color_;
  c.stroking_color = stroking_color_;
  return c;
}

LTChar LTChar::with_colors_matrix(Rect bbox, SharedString text, SharedString fontname, double size,
                                  bool upright, double adv, Matrix matrix,
                                  std::optional<std::int32_t> mcid, SharedText tag,
                                  SharedColor non_stroking_color, SharedColor stroking_color) {
  LTChar c;
  c.component = LTComponent(bbox);
  c.text = std::move(text);
  c.fontname = std::move(fontname);
  c.size = size;
  c.upright = upright;
  c.adv = adv;
  c.matrix = matrix;
  c.mcid = mcid;
  c.tag = std::move(tag);
  c.non_stroking_color = std::move(non_stroking_color);
  c.stroking_color = std::move(stroking_color);
  return c;
}

LTAnno LTAnno::space() {
  static const SharedString text = SharedString::constant(" ");
  return LTAnno{text};
}

LTAnno LTAnno::newline() {
  static const SharedString text = SharedString::constant("\n");
  return LTAnno{text};
}

}  // namespace quarnel
