// TextLayout: a recorded page laid out for its plain text only. The analysis is the one that
// LTPage::analyze runs (plan_layout), fed with compact character records that borrow their
// texts from the page arena, so that no layout object is made for a character; the arena of
// the analysis is kept from page to page and only emptied.
//
// Lifetime: the texts borrowed from the page arena are valid until that arena is reset; write
// the page before then. One thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "arena/arena_page.hpp"
#include "arena/page_arena.hpp"
#include "layout/arena.hpp"
#include "layout/params.hpp"

namespace quarnel {

struct TextLayout {
  std::int32_t pageid = 0;
  LayoutArena arena;
  LayoutPlan plan;
  // The texts of the characters inside figures (never analysed), in item order, depth first;
  // they follow the boxes, as the figures follow them among a page's items.
  std::vector<std::string_view> figure_texts;

  // Lays out `page`, recorded in the arena `lookup` reads from.
  void lay_out(const ArenaPage& page, const ArenaLookup& lookup, const LAParams& laparams);
};

}  // namespace quarnel
