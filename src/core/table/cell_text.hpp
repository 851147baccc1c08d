// Plain text of a table cell: the cell's words grouped into text lines, each line's words in
// reading order joined by single spaces, and the lines joined by the render directions. Lines
// holding right-to-left script are put in reading order word by word.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arena/page_arena.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"
#include "table/words.hpp"

namespace quarnel {

enum class WordBidiClass : std::uint8_t { Rtl, Ltr, Neutral };

bool contains_rtl_script(std::string_view text);
WordBidiClass word_bidi_class(std::string_view text);
// Words sorted left to right, in reading order: runs of one class, Rtl runs reversed inside,
// then the order of the runs reversed.
std::vector<WordObj> reorder_visual_words_for_rtl_line(std::vector<WordObj> words);
std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir);

// Key of a word along a line of the given character direction: top, -bottom, x0 or -x1.
double word_order_key(TextDir char_dir, const WordObj& w);

std::string extract_text_refs(const CharRefs& chars, const TextSettings& settings,
                              const ArenaLookup& arena);
// `ids` index `chars`; the caller guarantees they are in range.
std::string extract_text_from_char_ids(std::span<const CharObj> chars,
                                       std::span<const CharId> ids,
                                       const TextSettings& settings, const ArenaLookup& arena);

}  // namespace quarnel
