/*
 * Sorts a recorded page's items into two streams: top-level characters enter the arena to be
 * planned into lines and boxes, while characters within figures are gathered as bare text.
 */
#include "layout/text_layout.hpp"

#include <utility>
#include <variant>

#include "layout/turned_frame.hpp"

namespace quarnel {

namespace {

// Figures nest no deeper than the interpreter's form-depth bound (plus one for an image).
void collect_figure_texts(const ArenaItemList& items, const ArenaLookup& lookup,
                          std::vector<std::string_view>& out) {
  for (const ArenaItem& item : items) {
    if (const auto* c = std::get_if<ArenaChar>(&item.v))
      out.push_back(lookup.resolve(c->text));
    else if (const auto* f = std::get_if<ArenaFigure>(&item.v))
      collect_figure_texts(f->items, lookup, out);
  }
}

}  // namespace

void TextLayout::lay_out(const ArenaPage& page, const ArenaLookup& lookup,
                         const LAParams& laparams) {
  pageid = page.pageid;
  arena.clear();
  plan = LayoutPlan();
  figure_texts.clear();
  for (const ArenaItem& item : page.items) {
    if (const auto* c = std::get_if<ArenaChar>(&item.v)) {
      // Pushed once per character, in step with push_char, because plan_page_layout looks up a
      // character's turn by its index in chars.
      arena.turns.push_back(glyph_turn_code(c->matrix));
      arena.push_char(LTComponent(c->bbox), lookup.resolve(c->text));
    } else if (const auto* f = std::get_if<ArenaFigure>(&item.v)) {
      collect_figure_texts(f->items, lookup, figure_texts);
    }
  }
  // Planning needs at least one character; a page with only figures keeps the empty plan and its
  // figure_texts.
  if (arena.chars.empty()) return;
  plan = plan_page_layout(laparams, arena);
}

}  // namespace quarnel
