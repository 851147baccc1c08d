#include "converter/html.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "limits.hpp"
#include "utils/number_format.hpp"
#include "utils/text.hpp"

namespace quarnel {

template class HTMLConverter<ByteBuffer*>;

const ColorMap& default_rect_colors() {
  // Never destroyed, like every table a thread may read while the process ends.
  static const ColorMap& m = *new ColorMap{{"curve", "black"}, {"page", "gray"}};
  return m;
}
const ColorMap& debug_rect_colors() {
  static const ColorMap& m =
      *new ColorMap{{"curve", "black"},      {"page", "gray"},    {"figure", "yellow"},
                    {"textline", "magenta"}, {"textbox", "cyan"}, {"textgroup", "red"}};
  return m;
}
const ColorMap& default_text_colors() {
  static const ColorMap& m = *new ColorMap{{"char", "black"}};
  return m;
}
const ColorMap& debug_text_colors() {
  static const ColorMap& m = *new ColorMap{{"char", "black"}, {"textbox", "blue"}};
  return m;
}

namespace {

const std::string* find_color(const ColorMap& m, std::string_view kind) {
  auto it = m.find(std::string(kind));
  return it == m.end() ? nullptr : &it->second;
}

// The font name as the page shows it: NULs dropped, a subset prefix ("ABCDEF+") cut off.
std::string display_fontname(std::string_view fontname) {
  std::string name = make_compat_str(fontname);
  std::size_t plus = name.rfind('+');
  if (plus != std::string::npos) name.erase(0, plus + 1);
  return name;
}

}  // namespace

void HTMLConverterBase::write_header() {
  write("<html><head>\n");
  // A name the meta element cannot carry as it is is left out; the bytes are then UTF-8.
  if (is_encoding_name(codec)) {
    buf_ = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
    buf_ += codec;
    buf_ += "\">\n";
    write(buf_);
  } else {
    write("<meta http-equiv=\"Content-Type\" content=\"text/html\">\n");
  }
  write("</head><body>\n");
}

void HTMLConverterBase::write_footer() {
  std::string links;
  // pageno - 1 computed wide: a counter at the 32-bit minimum must not wrap.
  std::int64_t last = static_cast<std::int64_t>(pageno) - 1;
  // Callers refuse a longer index (too_many_page_links); a link costs about 30 bytes.
  last = std::min(last, limits::kMaxHtmlIndexPageno - 1);
  for (std::int64_t j = 1; j <= last; ++j) {
    if (j > 1) links += ", ";
    links += "<a href=\"#" + std::to_string(j) + "\">" + std::to_string(j) + "</a>";
  }
  write("<div style=\"position:absolute; top:0px;\">Page: " + links + "</div>\n");
  write("</body></html>\n");
}

void HTMLConverterBase::place_rect(std::string_view color, int borderwidth, double x, double y,
                                   double w, double h) {
  const std::string* c = find_color(rect_colors, color);
  if (c == nullptr) return;
  buf_ = "<span style=\"position:absolute; border: ";
  buf_ += *c;
  buf_ += ' ';
  buf_ += std::to_string(borderwidth);
  buf_ += "px solid; left:";
  append_pixel(buf_, left_px(x));
  buf_ += "px; top:";
  append_pixel(buf_, top_px(y));
  buf_ += "px; width:";
  append_pixel(buf_, w * scale);
  buf_ += "px; height:";
  append_pixel(buf_, h * scale);
  buf_ += "px;\"></span>\n";
  write(buf_);
}

void HTMLConverterBase::place_border(std::string_view color, int borderwidth,
                                     const LTComponent& c) {
  place_rect(color, borderwidth, c.x0, c.y1, c.width(), c.height());
}

void HTMLConverterBase::place_text(std::string_view color, std::string_view text, double x,
                                   double y, double size) {
  const std::string* c = find_color(text_colors, color);
  if (c == nullptr) return;
  buf_ = "<span style=\"position:absolute; color:";
  buf_ += *c;
  buf_ += "; left:";
  append_pixel(buf_, left_px(x));
  buf_ += "px; top:";
  append_pixel(buf_, top_px(y));
  buf_ += "px; font-size:";
  append_pixel(buf_, size * scale * fontscale);
  buf_ += "px;\">";
  write(buf_);
  write_escaped(text);
  write("</span>\n");
}

void HTMLConverterBase::place_image(std::string_view name, int borderwidth, double x, double y,
                                    double w, double h) {
  // A relative path that names the image resource: the name cannot give a scheme or a host,
  // so opening the page never fetches anything the file chose.
  buf_ = "<img src=\"";
  append_url_segment(buf_, name);
  buf_ += "\" border=\"";
  buf_ += std::to_string(borderwidth);
  buf_ += "\" style=\"position:absolute; left:";
  append_pixel(buf_, left_px(x));
  buf_ += "px; top:";
  append_pixel(buf_, top_px(y));
  buf_ += "px;\" width=\"";
  append_pixel(buf_, w * scale);
  buf_ += "\" height=\"";
  append_pixel(buf_, h * scale);
  buf_ += "\" />\n";
  write(buf_);
}

void HTMLConverterBase::begin_div(std::string_view color, int borderwidth, double x, double y,
                                  double w, double h, std::string_view writing_mode) {
  buf_ = "<div style=\"position:absolute; ";
  // The kind has a border only when the colour map names a colour for it.
  if (const std::string* c = find_color(rect_colors, color)) {
    buf_ += "border: ";
    buf_ += *c;
    buf_ += ' ';
    buf_ += std::to_string(borderwidth);
    buf_ += "px solid; ";
  }
  buf_ += "writing-mode:";
  buf_ += writing_mode;
  buf_ += "; left:";
  append_pixel(buf_, left_px(x));
  buf_ += "px; top:";
  append_pixel(buf_, top_px(y));
  buf_ += "px; width:";
  append_pixel(buf_, w * scale);
  buf_ += "px; height:";
  append_pixel(buf_, h * scale);
  buf_ += "px;\">";
  write(buf_);
}

void HTMLConverterBase::put_text(std::string_view text, std::string_view fontname, double size) {
  // The family is a CSS string, which escapes everything the markup would have to, so no font
  // name can end the declaration or add rules of its own.
  buf_ = "<span style=\"font-family: ";
  append_css_string(buf_, fontname, '\'');
  buf_ += "; font-size:";
  append_pixel(buf_, size * scale * fontscale);
  buf_ += "px\">";
  write(buf_);
  write_escaped(text);
  write("</span>");
}

void HTMLConverterBase::render_container(const LTLayoutContainer& c) {
  for (const LTItem& item : c.items) render_item(item);
}

void HTMLConverterBase::render_item(const LTItem& item) {
  if (const auto* ch = std::get_if<LTChar>(&item)) {
    if (exact()) {
      place_border("char", 1, ch->component);
      place_text("char", ch->text, ch->component.x0, ch->component.y1, ch->size);
    } else {
      put_text(ch->text, display_fontname(ch->fontname()), ch->size);
    }
  } else if (const auto* anno = std::get_if<LTAnno>(&item)) {
    write_escaped(anno->text);
  } else if (const auto* curve = std::get_if<LTCurve>(&item)) {
    place_border("curve", 1, curve->component);
  } else if (const auto* image = std::get_if<LTImage>(&item)) {
    const LTComponent& c = image->component;
    place_image(image->name, 1, c.x0, c.y1, c.width(), c.height());
  } else if (const auto* line = std::get_if<TextLineType>(&item)) {
    place_border("textline", 1, line_component(*line));
  } else if (const auto* box = std::get_if<TextBoxType>(&item)) {
    const LTComponent& c = box_component(*box);
    place_border("textbox", 1, c);
    place_text("textbox", std::to_string(static_cast<std::int64_t>(box_index(*box)) + 1), c.x0,
               c.y1, 20.0);
    if (!exact()) {
      bool vertical = std::holds_alternative<LTTextBoxVertical>(*box);
      begin_div("textbox", 1, c.x0, c.y1, c.width(), c.height(), vertical ? "tb-rl" : "lr-tb");
      write_escaped(box_text(*box));
      end_div();
    }
  } else if (const auto* fig = std::get_if<Owned<LTFigure>>(&item)) {
    const LTComponent& c = (*fig)->container.component;
    begin_div("figure", 1, c.x0, c.y1, c.width(), c.height(), "lr-tb");
    // The figure's div is positioned, so what it holds is placed from its top-left corner.
    Origin outer = origin_;
    origin_ = Origin{c.x0, c.y1, true};
    render_container((*fig)->container);
    origin_ = outer;
    end_div();
  }
  // Lines, rectangles and nested pages draw nothing.
}

void HTMLConverterBase::show_group(const LTTextGroup& root) {
  // Groups nest as deep as the page has boxes: walked with an explicit stack, in element order.
  std::vector<const LTTextGroup*> stack{&root};
  while (!stack.empty()) {
    const LTTextGroup* g = stack.back();
    stack.pop_back();
    place_border("textgroup", 1, g->component);
    for (auto it = g->elements.rbegin(); it != g->elements.rend(); ++it) {
      if (const LTTextGroup* child = it->group()) stack.push_back(child);
    }
  }
}

void HTMLConverterBase::render_page(const LTPage& page) {
  const LTComponent& c = page.container.component;
  yoffset += c.y1;
  place_border("page", 1, c);
  if (showpageno) {
    buf_ = "<div style=\"position:absolute; top:";
    append_pixel(buf_, (yoffset - c.y1) * scale);
    buf_ += "px;\"><a name=\"" + std::to_string(page.pageid) + "\">Page " +
            std::to_string(page.pageid) + "</a></div>\n";
    write(buf_);
  }
  render_container(page.container);
  if (const auto& groups = page.groups()) {
    for (const LTTextGroup& g : *groups) show_group(g);
  }
  yoffset += static_cast<double>(pagemargin);
  pageno = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno) + 1u);
}

}  // namespace quarnel
