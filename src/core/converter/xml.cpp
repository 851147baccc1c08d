/*
 * Turns a page's layout tree into XML elements through the inherited `write`. The template in the
 * header opens a Session on its sink around each call into this code: the header first, then one
 * render_page per page, then the footer. render_page hands each item to render_item, which goes
 * down through boxes, lines and figures until render_char and render_anno write the text. Start
 * tags are put together in the shared `buf_`, which nested calls overwrite, so a tag has to be
 * written out before its children are rendered.
 */
#include "converter/xml.hpp"

#include <deque>
#include <unordered_map>
#include <variant>

#include "layout/bidi.hpp"
#include "utils/number_format.hpp"
#include "utils/text.hpp"

namespace quarnel {

template class XMLConverter<ByteBuffer*>;

namespace {

void append_box(std::string& out, const LTComponent& c) {
  out += bbox2str(c.x0, c.y0, c.x1, c.y1);
}

// The code points of valid UTF-8 text, each as its byte slice.
std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    int n = utf8_scan(s, i);
    // Only the magnitude of the scan result counts as the length. A zero is raised to one so that
    // the loop advances whatever the scan says. The slices point into `s`, which must outlive
    // them.
    std::size_t len = static_cast<std::size_t>(n < 0 ? -n : n);
    if (len == 0) len = 1;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

void XMLConverterBase::write_header() {
  // A name the declaration cannot carry is left out rather than written broken.
  if (is_encoding_name(codec)) {
    write("<?xml version=\"1.0\" encoding=\"" + codec + "\" ?>\n");
  } else {
    write("<?xml version=\"1.0\" ?>\n");
  }
  // The root stays open until write_footer, so the document is complete only after `close`.
  write("<pages>\n");
}

void XMLConverterBase::write_text(std::string_view text) {
  // Declared outside the `if` because the view returned by strip_control may point into it and is
  // still read by the write below.
  std::string stripped;
  if (stripcontrol) text = strip_control(text, stripped);
  write_xml_escaped(text);
}

void XMLConverterBase::render_char(const LTChar& ch) {
  buf_ = "<text font=\"";
  xml_escape_append(buf_, ch.fontname());
  buf_ += "\" bbox=\"";
  append_box(buf_, ch.component);
  buf_ += "\" size=\"";
  append_float_fixed3(buf_, ch.size);
  buf_ += "\">";
  write(buf_);
  write_text(normalize_presentation_forms_for_output(ch.text));
  write("</text>\n");
}

void XMLConverterBase::render_anno(const LTAnno& anno) {
  write("<text>");
  write_text(normalize_presentation_forms_for_output(anno.text));
  write("</text>\n");
}

void XMLConverterBase::render_textline_elements_with_bidi(
    const std::vector<TextLineElement>& elements) {
  // Newline annotations at the end are set aside, so that reordering cannot move them to the front
  // of the line. For "a", "b", "\n" this leaves n = 2, and the newline is written last. Other
  // trailing annotations, such as a space, stay in the reordered part.
  std::size_t n = elements.size();
  while (n > 0) {
    const auto* a = std::get_if<LTAnno>(&elements[n - 1]);
    if (a == nullptr || a->text != "\n") break;
    --n;
  }
  std::string logical;
  for (std::size_t i = 0; i < n; ++i) logical += element_text(elements[i]);
  std::string visual = reorder_text_per_line(logical);

  // Indices into `elements` in the order they are to be written. Whichever branch fills it, it
  // ends up holding each index below n once, so no character is lost or written twice.
  std::vector<std::size_t> order;
  order.reserve(n);
  if (visual == logical) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  } else {
    // Single-character elements are matched to the visual characters first come, first
    // served, so that equal characters keep their relative order.
    bool singles = true;
    // Maps each character to the waiting indices of the elements that show it. The keys are views
    // into the elements' own text. For logical X Y X Z and visual Z X Y X, the queue of X is 0, 2
    // and the order becomes 3, 0, 1, 2.
    std::unordered_map<std::string_view, std::deque<std::size_t>> queues;
    for (std::size_t i = 0; i < n && singles; ++i) {
      std::string_view t = element_text(elements[i]);
      // An empty element, or one of several characters, cannot be paired with one visual
      // character, so the whole line goes to the fallback below.
      if (t.empty() || static_cast<std::size_t>(std::abs(utf8_scan(t, 0))) != t.size()) {
        singles = false;
      } else {
        queues[t].push_back(i);
      }
    }
    bool matched = singles;
    if (singles) {
      for (std::string_view c : split_chars(visual)) {
        auto it = queues.find(c);
        // The visual text has a character that no remaining element shows, so pairing is given up
        // for the whole line.
        if (it == queues.end() || it->second.empty()) {
          matched = false;
          break;
        }
        order.push_back(it->second.front());
        it->second.pop_front();
      }
      // Fewer visual characters than elements would leave some elements out.
      if (order.size() != n) matched = false;
    }
    if (!matched) {
      // Drops any partial pairing. If the visual text is the exact reverse of the logical one,
      // whole elements are written backwards: "ab", "c" with visual "cba" gives the order 1, 0,
      // each element keeping its own text as it is. Any other reordering falls back to logical
      // order.
      order.clear();
      std::vector<std::string_view> chars = split_chars(logical);
      std::string reversed;
      reversed.reserve(logical.size());
      for (auto it = chars.rbegin(); it != chars.rend(); ++it) reversed += *it;
      if (!logical.empty() && visual == reversed) {
        for (std::size_t i = n; i > 0; --i) order.push_back(i - 1);
      } else {
        for (std::size_t i = 0; i < n; ++i) order.push_back(i);
      }
    }
  }
  for (std::size_t i : order) render_textline_element(elements[i]);
  for (std::size_t i = n; i < elements.size(); ++i) render_textline_element(elements[i]);
}

void XMLConverterBase::render_line(const LTComponent& c,
                                   const std::vector<TextLineElement>& elements) {
  buf_ = "<textline bbox=\"";
  append_box(buf_, c);
  buf_ += "\">\n";
  write(buf_);
  render_textline_elements_with_bidi(elements);
  write("</textline>\n");
}

void XMLConverterBase::render_item(const LTItem& item) {
  if (const auto* ch = std::get_if<LTChar>(&item)) {
    render_char(*ch);
  } else if (const auto* anno = std::get_if<LTAnno>(&item)) {
    render_anno(*anno);
  } else if (const auto* curve = std::get_if<LTCurve>(&item)) {
    buf_ = "<curve linewidth=\"";
    append_pixel(buf_, curve->linewidth);
    buf_ += "\" bbox=\"";
    append_box(buf_, curve->component);
    buf_ += "\" pts=\"" + curve->get_pts() + "\"/>\n";
    write(buf_);
  } else if (const auto* line = std::get_if<LTLine>(&item)) {
    buf_ = "<line linewidth=\"";
    append_pixel(buf_, line->curve.linewidth);
    buf_ += "\" bbox=\"";
    append_box(buf_, line->component());
    buf_ += "\" />\n";
    write(buf_);
  } else if (const auto* rect = std::get_if<LTRect>(&item)) {
    buf_ = "<rect linewidth=\"";
    append_pixel(buf_, rect->curve.linewidth);
    buf_ += "\" bbox=\"";
    append_box(buf_, rect->component());
    buf_ += "\" />\n";
    write(buf_);
  } else if (const auto* image = std::get_if<LTImage>(&item)) {
    buf_ = "<image width=\"";
    append_pixel(buf_, image->component.width());
    buf_ += "\" height=\"";
    append_pixel(buf_, image->component.height());
    buf_ += "\" />\n";
    write(buf_);
  } else if (const auto* tl = std::get_if<TextLineType>(&item)) {
    std::visit([this](const auto& l) { render_line(l.component, l.elements); }, *tl);
  } else if (const auto* box = std::get_if<TextBoxType>(&item)) {
    // The id is the box's index, the same one show_group writes, so an entry under `layout` can be
    // traced back to the full box here.
    buf_ = "<textbox id=\"" + std::to_string(box_index(*box)) + "\" bbox=\"";
    append_box(buf_, box_component(*box));
    buf_ += std::holds_alternative<LTTextBoxVertical>(*box) ? "\" wmode=\"vertical\">\n" : "\">\n";
    write(buf_);
    std::visit(
        [this](const auto& b) {
          for (const auto& l : b.lines) render_line(l.component, l.elements);
        },
        *box);
    write("</textbox>\n");
  } else if (const auto* fig = std::get_if<Owned<LTFigure>>(&item)) {
    buf_ = "<figure name=\"";
    xml_escape_append(buf_, (*fig)->name);
    buf_ += "\" bbox=\"";
    append_box(buf_, (*fig)->container.component);
    buf_ += "\">\n";
    write(buf_);
    // Figures may hold figures, so this recurses once per level of nesting.
    for (const LTItem& child : (*fig)->container.items) render_item(child);
    write("</figure>\n");
  }
  // A nested page writes nothing.
}

void XMLConverterBase::show_group(const LTTextGroup& root) {
  // Groups nest as deep as the page has boxes: an explicit stack of (group, next element).
  std::vector<std::pair<const LTTextGroup*, std::size_t>> stack;
  // Writes the start tag and pushes the group together, so each entry on the stack stands for one
  // element still to be closed.
  auto open = [&](const LTTextGroup& g) {
    buf_ = "<textgroup bbox=\"";
    append_box(buf_, g.component);
    buf_ += "\">\n";
    write(buf_);
    stack.emplace_back(&g, 0);
  };
  open(root);
  while (!stack.empty()) {
    auto& [g, next] = stack.back();
    // All elements are done, so the group is closed. An empty group gets here at once and still
    // has both its tags.
    if (next == g->elements.size()) {
      write("</textgroup>\n");
      stack.pop_back();
      continue;
    }
    // `next` must move on before `open` is called: the push may reallocate the stack and leave `g`
    // and `next` dangling. `e` stays valid, as it refers to the group tree and not to the stack.
    const TextGroupElement& e = g->elements[next++];
    if (const LTTextGroup* child = e.group()) {
      open(*child);
    } else if (const TextBoxType* box = e.box()) {
      buf_ = "<textbox id=\"" + std::to_string(box_index(*box)) + "\" bbox=\"";
      append_box(buf_, box_component(*box));
      buf_ += "\" />\n";
      write(buf_);
    }
  }
}

void XMLConverterBase::render_page(const LTPage& page) {
  buf_ = "<page id=\"" + std::to_string(page.pageid) + "\" bbox=\"";
  append_box(buf_, page.container.component);
  buf_ += "\" rotate=\"";
  append_pixel(buf_, page.rotate);
  buf_ += "\">\n";
  write(buf_);
  for (const LTItem& item : page.container.items) render_item(item);
  // The hierarchy comes after the items, so the boxes it names by id have already been written. A
  // page without groups gets no `layout` element, while an empty list gives an empty one.
  if (const auto& groups = page.groups()) {
    write("<layout>\n");
    for (const LTTextGroup& g : *groups) show_group(g);
    write("</layout>\n");
  }
  write("</page>\n");
}

}  // namespace quarnel
