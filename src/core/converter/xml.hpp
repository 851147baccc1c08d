// XMLConverter: writes analysed pages as one XML document: a `pages` root, a `page` element per
// page with its items nested, every character a `text` element with font, box and size, and the
// reading-order hierarchy (`layout`) when the page has one. Characters of a line come out in
// display order for bidirectional text. Every text from the file (character text, font and
// figure names) is escaped, and each character XML cannot carry becomes U+FFFD; with
// `stripcontrol` the C0 control characters are removed from character and annotation text first.
//
// Boxes are written with three decimals (bbox2str); integer attributes as pixel numbers.
// One thread at a time; no state carries from one page to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/byte_sink.hpp"
#include "converter/markup.hpp"
#include "layout/params.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

class XMLConverterBase : public MarkupWriter {
 public:
  std::string codec;  // named in the XML declaration when it is a well-formed encoding name
  std::int32_t pageno;
  std::optional<LAParams> laparams;  // stored only
  bool stripcontrol = false;

  void set_stripcontrol(bool v) { stripcontrol = v; }

 protected:
  XMLConverterBase(std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : codec(std::move(codec)), pageno(pageno), laparams(std::move(laparams)) {}

  void write_header();
  void write_footer() { write("</pages>\n"); }
  void render_page(const LTPage& page);

 private:
  void write_text(std::string_view text);
  void render_item(const LTItem& item);
  void render_line(const LTComponent& c, const std::vector<TextLineElement>& elements);
  void render_textline_element(const TextLineElement& e) {
    if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) {
      render_char(**ch);
    } else {
      render_anno(std::get<LTAnno>(e));
    }
  }
  void render_char(const LTChar& ch);
  void render_anno(const LTAnno& anno);
  void render_textline_elements_with_bidi(const std::vector<TextLineElement>& elements);
  void show_group(const LTTextGroup& group);

  std::string buf_;
};

template <typename W>
class XMLConverter : public XMLConverterBase {
 public:
  // Writes the declaration and the root's start tag at once.
  XMLConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : XMLConverterBase(std::move(codec), pageno, std::move(laparams)), outfp(std::move(outfp)) {
    Session s(*this, SinkRef(sink_of(this->outfp)));
    write_header();
  }
  static XMLConverter with_options(W outfp, std::string codec, std::int32_t pageno,
                                   std::optional<LAParams> laparams, bool stripcontrol) {
    XMLConverter c(std::move(outfp), std::move(codec), pageno, std::move(laparams));
    c.stripcontrol = stripcontrol;
    return c;
  }

  W outfp;

  void receive_layout(const LTPage& ltpage) {
    Session s(*this, SinkRef(sink_of(outfp)));
    render_page(ltpage);
  }
  void close() {
    Session s(*this, SinkRef(sink_of(outfp)));
    write_footer();
  }
  bool flush() { return sink_of(outfp).flush(); }
};

extern template class XMLConverter<ByteBuffer*>;

}  // namespace quarnel
