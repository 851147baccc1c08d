// TextConverter: writes the plain text of analysed pages to a byte sink, one page per call, each
// page closed by a form feed. Text lines give their display-order text with no line break of
// their own (the newline annotations of layout analysis carry the breaks); every text box is
// followed by "\n"; paths and images leave no trace. The output is UTF-8 whatever `codec` says.
//
// Generic over the sink (see byte_sink.hpp). A failed write loses that write only; rendering
// goes on, and the first failure is remembered so that the owner can report it.
// One thread at a time; nothing is carried from one page to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "layout/params.hpp"
#include "converter/byte_sink.hpp"
#include "layout/text_layout.hpp"
#include "layout/types/container.hpp"

namespace quarnel {

template <typename W>
class TextConverter {
 public:
  TextConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams,
                bool showpageno)
      : outfp(std::move(outfp)),
        codec(std::move(codec)),
        pageno(pageno),
        laparams(std::move(laparams)),
        showpageno(showpageno) {}

  W outfp;
  std::string codec;  // stored only: the output is always UTF-8
  std::int32_t pageno;
  std::optional<LAParams> laparams;  // stored only: the converter never analyses
  bool showpageno;

  void receive_layout(const LTPage& ltpage) {
    begin_page(ltpage.pageid);
    render_container(ltpage.container);
    end_page();
  }

  // The same page laid out for its text only: the same bytes as its LTPage would give (boxes,
  // then the characters of figures, then the lines with nothing to show).
  void receive_layout(const TextLayout& page) {
    begin_page(page.pageid);
    for (BoxId b : page.plan.boxes) {
      for (LineId l : page.arena.boxes[b].lines) write(arena_line_text(page.arena, l, scratch_));
      end_box();
    }
    for (std::string_view t : page.figure_texts) write(t);
    for (LineId l : page.plan.empty_lines) write(arena_line_text(page.arena, l, scratch_));
    end_page();
  }

  void render_item(const LTItem& item) {
    std::visit([this](const auto& x) { render(x); }, item);
  }

  // True when some write failed since construction.
  bool write_failed() const { return write_failed_; }

 private:
  void write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (!sink().write_all(bytes)) write_failed_ = true;
  }
  auto& sink() {
    if constexpr (std::is_pointer_v<W>) {
      return *outfp;
    } else {
      return outfp;
    }
  }

  void begin_page(std::int32_t pageid) {
    if (showpageno) write("Page " + std::to_string(pageid) + "\n");
  }
  void end_page() { write("\x0c"); }
  void end_box() { write("\n"); }

  void render_container(const LTLayoutContainer& c) {
    for (const LTItem& item : c.items) render_item(item);
  }
  void render(const LTChar& c) { write(c.get_text()); }
  void render(const LTAnno& a) { write(a.get_text()); }
  void render(const TextLineType& line) { write(line_text(line)); }
  void render(const TextBoxType& box) {
    write(box_text(box));
    end_box();
  }
  void render(const Owned<LTFigure>& fig) { render_container(fig->container); }
  void render(const Owned<LTPage>& page) { render_container(page->container); }
  void render(const LTCurve&) {}
  void render(const LTLine&) {}
  void render(const LTRect&) {}
  void render(const LTImage&) {}

  bool write_failed_ = false;
  std::string scratch_;
};

// The text road's converter, compiled once in text.cpp.
extern template class TextConverter<ByteBuffer*>;

}  // namespace quarnel
