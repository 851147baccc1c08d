// HOCRConverter: writes analysed pages as an hOCR document (HTML with the classes ocr_page,
// ocr_block, ocr_line and ocrx_word), each element titled with its box in top-left page
// coordinates. Words are runs of characters that share font name, size and baseline; a word is
// written when an annotation, a white-space character, a character that breaks the run, or
// close ends it, so a word still open at the end of a line lands after the line's closing tag.
// Every text from the file (word text, font names, raw annotation text) is escaped, with U+FFFD
// in place of each character XML cannot carry; in the style rule the font name is a CSS string.
//
// One thread at a time; the open word carries from one call to the next.
#pragma once

#include <array>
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

// Address of the script that renders hOCR in a browser, named in the closing comment.
inline constexpr std::string_view kHocrScriptUrl = "https://unpkg.com/hocrjs";

class HOCRConverterBase : public MarkupWriter {
 public:
  using Box = std::array<double, 4>;  // x0, y0, x1, y1

  // Named in the html element and the meta charset when a well-formed name, and for any
  // encoding but UTF-8 in an XML declaration before them.
  std::string codec;
  std::int32_t pageno;
  std::optional<LAParams> laparams;  // stored only
  bool stripcontrol = false;         // remove control characters from raw text
  bool within_chars = false;         // a word is open
  Box page_bbox{0, 0, 0, 0};
  std::string working_text;
  Box working_bbox{0, 0, 0, 0};
  std::string working_font;
  double working_size = 0.0;

  void set_stripcontrol(bool v) { stripcontrol = v; }

 protected:
  HOCRConverterBase(std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : codec(std::move(codec)), pageno(pageno), laparams(std::move(laparams)) {}

  void write_header();
  void write_footer();
  void render_page(const LTPage& page);
  void write_word();

 private:
  std::string bbox_repr(double x0, double y0, double x1, double y1) const;
  std::string bbox_repr(const LTComponent& c) const { return bbox_repr(c.x0, c.y0, c.x1, c.y1); }
  void write_text(std::string_view text);
  void process_char(const LTChar& ch);
  void render_item(const LTItem& item);
  void render_line(const LTComponent& c, const std::vector<TextLineElement>& elements);
  void render_textline_element(const TextLineElement& e);

  std::string buf_;
};

template <typename W>
class HOCRConverter : public HOCRConverterBase {
 public:
  // Writes the head at once.
  HOCRConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams)
      : HOCRConverterBase(std::move(codec), pageno, std::move(laparams)), outfp(std::move(outfp)) {
    Session s(*this, SinkRef(sink_of(this->outfp)));
    write_header();
  }
  static HOCRConverter with_options(W outfp, std::string codec, std::int32_t pageno,
                                    std::optional<LAParams> laparams, bool stripcontrol) {
    HOCRConverter c(std::move(outfp), std::move(codec), pageno, std::move(laparams));
    c.stripcontrol = stripcontrol;
    return c;
  }

  W outfp;

  void receive_layout(const LTPage& ltpage) {
    Session s(*this, SinkRef(sink_of(outfp)));
    render_page(ltpage);
  }
  // The open word, if any, then the closing part.
  void close() {
    Session s(*this, SinkRef(sink_of(outfp)));
    if (within_chars) write_word();
    write_footer();
  }
  bool flush() { return sink_of(outfp).flush(); }
};

extern template class HOCRConverter<ByteBuffer*>;

}  // namespace quarnel
