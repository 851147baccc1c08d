/*
 * Walks a page's layout tree depth first and writes it as nested hOCR elements. render_page stores
 * the page box and passes each item to render_item, which recurses through figures and sends
 * characters to process_char. Characters are not written as they arrive: they gather in the
 * working fields, with within_chars marking an open word, until write_word emits them as one span.
 * Text from annotations and blanks is written only after the open word has been closed, which
 * keeps the reading order. bbox_repr depends on page_bbox, so the page box must be set before an
 * element is titled.
 */
#include "converter/hocr.hpp"

#include <cmath>
#include <variant>

#include "font/unicode_text.hpp"
#include "layout/bidi.hpp"
#include "utils/number_format.hpp"
#include "utils/text.hpp"

namespace quarnel {

// Pairs with the extern template declaration in the header, so this instantiation is compiled
// once, here.
template class HOCRConverter<ByteBuffer*>;

void HOCRConverterBase::write_header() {
  // A name the markup cannot carry as it is is left out; the bytes are then UTF-8.
  const bool named = is_encoding_name(codec);
  // Read as XML, a document in anything but UTF-8 needs its encoding named before the first
  // byte that depends on it; the charset attributes below come too late for an XML parser.
  if (named && !is_utf8_name(codec)) {
    // The codec can be joined in unescaped because is_encoding_name admits no quote, space or
    // angle bracket.
    write("<?xml version=\"1.0\" encoding=\"" + codec + "\" ?>\n");
  }
  if (named) {
    write("<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en' charset='" + codec +
          "'>\n");
  } else {
    write("<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n");
  }
  write("<head>\n");
  write("<title></title>\n");
  write("<meta http-equiv='Content-Type' content='text/html;charset=" +
        std::string(named ? std::string_view(codec) : std::string_view("utf-8")) + "' />\n");
  write("<meta name='ocr-system' content='quarnel' />\n");
  write("  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n");
  write("</head>\n");
  write("<body>\n");
}

void HOCRConverterBase::write_footer() {
  write("<!-- comment in the following line to debug -->\n");
  write("<!--script src='" + std::string(kHocrScriptUrl) + "'></script--></body></html>\n");
}

// Layout y grows upward and hOCR y downward, so both are subtracted from the page's top edge and
// y1 comes first. With a page top of 792, a box from y 700 to 712 gets the vertical values 80 and
// 92. The x values are not shifted.
std::string HOCRConverterBase::bbox_repr(double x0, double y0, double x1, double y1) const {
  std::string out = "bbox ";
  append_pixel(out, x0);
  out += ' ';
  append_pixel(out, page_bbox[3] - y1);
  out += ' ';
  append_pixel(out, x1);
  out += ' ';
  append_pixel(out, page_bbox[3] - y0);
  return out;
}

// Stripping comes first, so with stripcontrol set the control characters vanish; otherwise the XML
// escaping turns them into U+FFFD. The buffer is declared outside the condition because text may
// view it afterwards.
void HOCRConverterBase::write_text(std::string_view text) {
  std::string stripped;
  if (stripcontrol) text = strip_control(text, stripped);
  write_xml_escaped(text);
}

void HOCRConverterBase::write_word() {
  if (!working_text.empty()) {
    std::string style;
    // The style is read from the font name by a case-sensitive search: a name containing
    // BoldItalic gets both rules, one with a lowercase bold gets none.
    if (working_font.find("Italic") != std::string::npos) style += "font-style: italic; ";
    if (working_font.find("Bold") != std::string::npos) style += "font-weight: bold; ";
    std::string word;
    // process_char opens a word with whatever character comes first, a blank included, so the ends
    // are trimmed here.
    xml_escape_append(word, reorder_text_for_output(trim_unicode_whitespace(working_text)));
    std::string clean;
    // One cleaned name feeds both places that show it: markup-escaped for x_font in the title, and
    // as a CSS string for the style.
    std::string_view fontname = xml_chars(working_font, clean);
    std::string font;
    enc_append(font, fontname);
    // The font rule holds the name as a CSS string, so no name can add rules of its own; the
    // string escapes every character the markup would have to.
    std::string css_font;
    append_css_string(css_font, fontname, '"');
    std::string size = format_float_plain_form(working_size);
    buf_ = "<span style='font:" + css_font + "; font-size:" + size + "; " + style +
           "' class='ocrx_word' title='" +
           bbox_repr(working_bbox[0], working_bbox[1], working_bbox[2], working_bbox[3]) +
           "; x_font " + font + "; x_fsize " + size + "'>" + word + "</span>";
    write(buf_);
  }
  // Cleared even when nothing was written. The other working fields keep their old values until
  // process_char overwrites them for the next word.
  within_chars = false;
}

void HOCRConverterBase::process_char(const LTChar& ch) {
  const LTComponent& c = ch.component;
  if (within_chars) {
    if (trim_unicode_whitespace(ch.text).empty()) {
      // The blank itself goes out as plain text between the word spans and opens no new word.
      write_word();
      write_text(ch.text);
      return;
    }
    // NaN differences pass: only a difference known to be too large breaks the word.
    if (ch.fontname() == working_font && !(std::fabs(working_bbox[1] - c.y0) > 0.001) &&
        !(std::fabs(working_size - ch.size) > 0.001)) {
      // The tests above compare with the word's first character, not the previous one, so small
      // shifts cannot add up: after a y0 of 100, 100.0008 joins the word but 100.0016 ends it.
      working_text += ch.text;
      // Only the right edge follows the latest character; the left, lower and upper edges stay
      // those of the first.
      working_bbox[2] = c.x1;
      return;
    }
    // The character that broke the run is not lost: control falls through and it starts the next
    // word.
    write_word();
  }
  within_chars = true;
  working_text = ch.text;
  working_bbox = {c.x0, c.y0, c.x1, c.y1};
  working_font = ch.fontname();
  working_size = ch.size;
}

void HOCRConverterBase::render_textline_element(const TextLineElement& e) {
  if (const auto* ch = std::get_if<Owned<LTChar>>(&e)) {
    process_char(**ch);
    return;
  }
  if (within_chars) write_word();
  write_text(std::get<LTAnno>(e).text);
}

void HOCRConverterBase::render_line(const LTComponent& c,
                                    const std::vector<TextLineElement>& elements) {
  write("<span class='ocr_line' title='" + bbox_repr(c) + "'>");
  for (const TextLineElement& e : elements) render_textline_element(e);
  write("</span>\n");
}

void HOCRConverterBase::render_item(const LTItem& item) {
  if (const auto* ch = std::get_if<LTChar>(&item)) {
    process_char(*ch);
  } else if (const auto* anno = std::get_if<LTAnno>(&item)) {
    if (within_chars) write_word();
    write_text(anno->text);
  } else if (const auto* line = std::get_if<TextLineType>(&item)) {
    // The alternatives of the variant all offer component and elements, so one generic lambda
    // serves them.
    std::visit([this](const auto& l) { render_line(l.component, l.elements); }, *line);
  } else if (const auto* box = std::get_if<TextBoxType>(&item)) {
    write("<div class='ocr_block' id='" + std::to_string(box_index(*box)) + "' title='" +
          bbox_repr(box_component(*box)) + "'>\n");
    std::visit(
        [this](const auto& b) {
          for (const auto& l : b.lines) render_line(l.component, l.elements);
        },
        *box);
    write("</div>\n");
  } else if (const auto* fig = std::get_if<Owned<LTFigure>>(&item)) {
    // A figure gets no element of its own; its children are written in place, and nested figures
    // recurse.
    for (const LTItem& child : (*fig)->container.items) render_item(child);
  } else if (const auto* page = std::get_if<Owned<LTPage>>(&item)) {
    for (const LTItem& child : (*page)->container.items) render_item(child);
  }
  // Curves, lines, rectangles and images leave no trace.
}

void HOCRConverterBase::render_page(const LTPage& page) {
  const LTComponent& c = page.container.component;
  // Must precede the first bbox_repr call, the one for the page's own title included, since that
  // flips y against page_bbox.
  page_bbox = {c.x0, c.y0, c.x1, c.y1};
  write("<div class='ocr_page' id='" + std::to_string(page.pageid) + "' title='" +
        bbox_repr(c) + "'>\n");
  for (const LTItem& item : page.container.items) render_item(item);
  write("</div>\n");
  // Added as unsigned because signed overflow is undefined; the largest 32-bit value wraps to the
  // smallest.
  pageno = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno) + 1u);
}

}  // namespace quarnel
