// Layout-mode cell text: a character grid that imitates the cell's page layout. Every word is
// placed at the column and every line at the row given by its distance to the cell box; gaps
// become blanks and every row is padded to the width of the box. A grid cell is 7.25 units wide
// and 13 units high.
//
// The grid is bounded (limits::kMaxLayoutGridCells rows, columns and per-gap blanks), so a box or
// word far away from the box origin cannot make the text grow without bound.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arena/page_arena.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"
#include "table/words.hpp"

namespace quarnel {

inline constexpr double kLayoutColumnWidth = 7.25;
inline constexpr double kLayoutRowHeight = 13.0;

// Rounded half away from zero, saturated to 64 bits; NaN gives 0.
std::int64_t layout_count(double x);

double bbox_origin(const BBox& bbox, TextDir dir);
double word_position(const WordObj& word, TextDir dir);

std::string extract_text_layout_refs(const CharRefs& chars, const TextSettings& settings,
                                     const BBox& layout_bbox, const ArenaLookup& arena);
// `ids` index `chars`; the caller guarantees they are in range.
std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars,
                                              std::span<const CharId> ids,
                                              const TextSettings& settings,
                                              const BBox& layout_bbox, const ArenaLookup& arena);

}  // namespace quarnel
