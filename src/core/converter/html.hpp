// HTMLConverter: writes analysed pages as one HTML document of absolutely positioned elements.
// Pages are stacked top to bottom, each moved down by its height plus `pagemargin`; text boxes
// become positioned divs holding their text, loose characters spans, images img tags, and
// coloured frames mark pages, curves and (with the debug colours) lines, boxes, groups and
// figures. The head is written on construction, a page per receive_layout, the page index and
// the closing tags by close. Every text taken from the file (character and box text, font and
// image names) is escaped; font names are CSS strings and image names relative URL paths, so
// no name adds a style rule or makes a browser fetch from a place the file chose. No image file
// is written: the `src` names the image resource.
//
// Positions are PDF units times `scale`, as pixel numbers (markup.hpp), measured from the top
// of the document, or from the top-left corner of the figure that holds them. One thread at a
// time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "converter/byte_sink.hpp"
#include "converter/markup.hpp"
#include "layout/params.hpp"
#include "limits.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

// Kind word ("page", "curve", "textline", "textbox", "textgroup", "figure", "char") to CSS
// colour.
using ColorMap = std::map<std::string, std::string>;

const ColorMap& default_rect_colors();  // curve, page
const ColorMap& debug_rect_colors();    // plus figure, textline, textbox, textgroup
const ColorMap& default_text_colors();  // char
const ColorMap& debug_text_colors();    // plus textbox

class HTMLConverterBase : public MarkupWriter {
 public:
  std::string codec;  // named in the meta element when a well-formed name; the bytes are UTF-8
  std::int32_t pageno;
  std::optional<LAParams> laparams;  // stored only
  double scale = 1.0;
  double fontscale = 1.0;
  std::string layoutmode = "normal";  // only "exact" changes the output
  bool showpageno = true;
  std::int32_t pagemargin = 50;
  ColorMap rect_colors = default_rect_colors();
  ColorMap text_colors = default_text_colors();
  double yoffset = 50.0;  // running vertical offset in PDF units

  void set_scale(double v) { scale = v; }
  void set_fontscale(double v) { fontscale = v; }
  void set_layoutmode(std::string v) { layoutmode = std::move(v); }
  void set_showpageno(bool v) { showpageno = v; }
  void set_pagemargin(std::int32_t v) { pagemargin = v; }
  void set_rect_colors(ColorMap m) { rect_colors = std::move(m); }
  void set_text_colors(ColorMap m) { text_colors = std::move(m); }

 protected:
  HTMLConverterBase(std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : codec(std::move(codec)), pageno(pageno), laparams(std::move(laparams)) {}

  void write_header();
  void write_footer();
  void render_page(const LTPage& page);

 private:
  bool exact() const { return layoutmode == "exact"; }
  // Where positions are measured from: the page stack, or a figure's top-left corner (PDF units).
  struct Origin {
    double x = 0.0;
    double top = 0.0;
    bool figure = false;
  };
  double left_px(double x) const { return (origin_.figure ? x - origin_.x : x) * scale; }
  double top_px(double y) const { return ((origin_.figure ? origin_.top : yoffset) - y) * scale; }
  void place_rect(std::string_view color, int borderwidth, double x, double y, double w,
                  double h);
  void place_border(std::string_view color, int borderwidth, const LTComponent& c);
  void place_text(std::string_view color, std::string_view text, double x, double y,
                  double size);
  void place_image(std::string_view name, int borderwidth, double x, double y, double w,
                   double h);
  void begin_div(std::string_view color, int borderwidth, double x, double y, double w, double h,
                 std::string_view writing_mode);
  void end_div() { write("</div>"); }
  void put_text(std::string_view text, std::string_view fontname, double size);
  void render_item(const LTItem& item);
  void render_container(const LTLayoutContainer& c);
  void show_group(const LTTextGroup& group);

  std::string buf_;  // one element at a time
  Origin origin_;
};

template <typename W>
class HTMLConverter : public HTMLConverterBase {
 public:
  // Writes the head at once.
  HTMLConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : HTMLConverterBase(std::move(codec), pageno, std::move(laparams)), outfp(std::move(outfp)) {
    Session s(*this, SinkRef(sink_of(this->outfp)));
    write_header();
  }
  // With `debug` > 0 both colour maps are the debug ones.
  static HTMLConverter with_debug(W outfp, std::string codec, std::int32_t pageno,
                                  std::optional<LAParams> laparams, std::int32_t debug) {
    HTMLConverter c(std::move(outfp), std::move(codec), pageno, std::move(laparams));
    if (debug > 0) {
      c.rect_colors = debug_rect_colors();
      c.text_colors = debug_text_colors();
    }
    return c;
  }
  static HTMLConverter with_options(W outfp, std::string codec, std::int32_t pageno,
                                    std::optional<LAParams> laparams, double scale,
                                    double fontscale) {
    HTMLConverter c(std::move(outfp), std::move(codec), pageno, std::move(laparams));
    c.scale = scale;
    c.fontscale = fontscale;
    return c;
  }

  W outfp;

  void receive_layout(const LTPage& ltpage) {
    Session s(*this, SinkRef(sink_of(outfp)));
    render_page(ltpage);
  }
  // The page index and the closing tags. Pages received later are appended after them.
  void close() {
    Session s(*this, SinkRef(sink_of(outfp)));
    write_footer();
  }
  bool flush() { return sink_of(outfp).flush(); }
};

// True when close() would be asked for a page index longer than it writes.
inline bool too_many_page_links(std::int32_t pageno) {
  return pageno > limits::kMaxHtmlIndexPageno;
}

extern template class HTMLConverter<ByteBuffer*>;

}  // namespace quarnel
