// Words from table characters: characters are split by orientation, ordered into character
// lines, cut into words at gaps, blanks and punctuation, and merged into WordObj records.
//
// Characters are referred to, never copied: a character line or a word is a list of pointers
// into the caller's characters. Texts resolve through the page arena the characters came from.
// Pure functions; safe to call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena/page_arena.hpp"
#include "table/table_settings.hpp"
#include "table/table_types.hpp"

namespace quarnel {

using CharRefs = std::vector<const CharObj*>;
// One character line: its characters in order and the direction of characters within it.
using CharLine = std::pair<CharRefs, TextDir>;
// A word with the characters it was made of, in word order.
using WordWithChars = std::pair<WordObj, CharRefs>;

inline std::string_view char_text(const CharObj& c, const ArenaLookup& arena) {
  return arena.resolve(c.text);
}

constexpr bool is_vertical_dir(TextDir d) { return d == TextDir::Ttb || d == TextDir::Btt; }

TextDir get_char_dir(bool upright, const TextSettings& settings);

// Position of an object across lines: top, -bottom, x0 or -x1 for Ttb, Btt, Ltr, Rtl.
template <class Obj>
double get_line_cluster_key(TextDir dir, const Obj& o) {
  switch (dir) {
    case TextDir::Ttb: return o.top;
    case TextDir::Btt: return -o.bottom;
    case TextDir::Ltr: return o.x0;
    case TextDir::Rtl: return -o.x1;
  }
  return o.top;
}

// Position of a character along a line.
std::pair<double, double> get_char_sort_key(TextDir dir, const CharObj& c);

std::vector<CharLine> iter_chars_to_lines(const CharRefs& chars, const TextSettings& settings);
std::vector<CharRefs> iter_chars_to_words(const CharRefs& ordered, TextDir direction,
                                          const TextSettings& settings, const ArenaLookup& arena);
bool char_begins_new_word(const CharObj& prev, const CharObj& curr, TextDir direction,
                          double x_tolerance, double y_tolerance);
WordObj merge_chars(const CharRefs& ordered, const TextSettings& settings,
                    const ArenaLookup& arena);
// The letters of a single ligature character (U+FB00..U+FB06) when `expand`; otherwise, and for
// any other text, the text unchanged.
std::string expand_ligature(std::string_view text, bool expand);
// Display-order reordering, applied only under the default directions (Ttb lines, Ltr
// characters, horizontal_ltr).
std::string maybe_reorder_bidi_default(std::string text, const TextSettings& settings);

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const ArenaLookup& arena);
std::vector<WordObj> extract_words_refs(const CharRefs& chars, const TextSettings& settings,
                                        const ArenaLookup& arena);
std::vector<WordWithChars> extract_word_map(const CharRefs& chars, const TextSettings& settings,
                                            const ArenaLookup& arena);

// Decodes the next code point of UTF-8 text at `i` (advancing it); invalid bytes give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& i);

}  // namespace quarnel
