/*
 * Turns the characters of a table cell into one string. Characters become words, words are
 * clustered into lines, and each line is sorted along the character direction and joined with
 * spaces. Left-to-right lines holding Hebrew or Arabic are put into reading order before joining.
 * The finished lines are then reversed, mirrored or transposed to suit the two text directions.
 */
#include "table/cell_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "table/cluster.hpp"
#include "utils/text.hpp"

namespace quarnel {
namespace {

bool is_rtl_code_point(char32_t c) {
  return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) ||
         (c >= 0x0750 && c <= 0x077F) || (c >= 0x0870 && c <= 0x089F) ||
         (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10E60 && c <= 0x10E7F) ||
         (c >= 0x1EE00 && c <= 0x1EEFF);
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) out.push_back(next_code_point(text, i));
  return out;
}

std::string to_utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

}  // namespace

bool contains_rtl_script(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_rtl_code_point(next_code_point(text, i))) return true;
  }
  return false;
}

// The right-to-left test comes first, so a word mixing Latin and Hebrew letters counts as Rtl. A
// word without letters, such as "12", is Neutral.
WordBidiClass word_bidi_class(std::string_view text) {
  if (contains_rtl_script(text)) return WordBidiClass::Rtl;
  std::size_t i = 0;
  while (i < text.size()) {
    if (u_hasBinaryProperty(static_cast<UChar32>(next_code_point(text, i)), UCHAR_ALPHABETIC)) {
      return WordBidiClass::Ltr;
    }
  }
  return WordBidiClass::Neutral;
}

// Expects words in visual order, left to right. Neighbours of equal class form a run; the runs are
// emitted last to first, and only Rtl runs are reversed inside. With Hebrew words X and Y, the
// visual line "12 X Y" becomes "Y X 12".
std::vector<WordObj> reorder_visual_words_for_rtl_line(std::vector<WordObj> words) {
  std::vector<std::vector<WordObj>> runs;
  WordBidiClass run_class = WordBidiClass::Neutral;
  for (WordObj& w : words) {
    const WordBidiClass c = word_bidi_class(w.text);
    if (runs.empty() || c != run_class) {
      runs.emplace_back();
      run_class = c;
    }
    runs.back().push_back(std::move(w));
  }
  std::vector<WordObj> out;
  // The words were moved from, but the vector still has its original size.
  out.reserve(words.size());
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // A run holds a single class, so its first word speaks for all.
    if (word_bidi_class(run->front().text) == WordBidiClass::Rtl) {
      std::reverse(run->begin(), run->end());
    }
    for (WordObj& w : *run) out.push_back(std::move(w));
  }
  return out;
}

std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir) {
  if (line_dir == TextDir::Btt || line_dir == TextDir::Rtl) {
    std::reverse(lines.begin(), lines.end());
  }
  const bool reverse_chars = char_dir == TextDir::Rtl;
  const bool transpose = line_dir == TextDir::Ltr || line_dir == TextDir::Rtl;
  if (!reverse_chars && !transpose) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += '\n';
      out += lines[i];
    }
    return out;
  }
  std::vector<std::u32string> cps;
  cps.reserve(lines.size());
  for (const std::string& l : lines) {
    cps.push_back(code_points(l));
    // This mirrors the whole joined line, words and spaces included: "ab cd" becomes "dc ba".
    // Working on code points keeps multi-byte characters intact.
    if (reverse_chars) std::reverse(cps.back().begin(), cps.back().end());
  }
  std::string out;
  if (!transpose) {
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (i > 0) out += '\n';
      out += to_utf8(cps[i]);
    }
    return out;
  }
  // Each line becomes a column, so all must have equal length before rows are read across. Lines
  // "ab" and "c" are padded to "ab" and "c ", giving the rows "ac" and "b "; padding spaces stay
  // in the result.
  std::size_t n = 0;
  for (const auto& l : cps) n = std::max(n, l.size());
  for (auto& l : cps) {
    const std::u32string pad(n - l.size(), U' ');
    // Bottom-to-top text is padded in front, so that the columns line up at their last row.
    l = char_dir == TextDir::Btt ? pad + l : l + pad;
  }
  for (std::size_t row = 0; row < n; ++row) {
    if (row > 0) out += '\n';
    std::u32string r;
    r.reserve(cps.size());
    for (const auto& l : cps) r.push_back(l[row]);
    out += to_utf8(r);
  }
  return out;
}

// Keys sort ascending, so directions running against the axis negate the far edge: for Rtl, a word
// ending at x 100 gets -100 and precedes one ending at 50, which gets -50.
double word_order_key(TextDir char_dir, const WordObj& w) {
  switch (char_dir) {
    case TextDir::Ttb: return w.top;
    case TextDir::Btt: return -w.bottom;
    case TextDir::Ltr: return w.x0;
    case TextDir::Rtl: return -w.x1;
  }
  return w.x0;
}

std::string extract_text_refs(const CharRefs& chars, const TextSettings& s,
                              const ArenaLookup& arena) {
  if (chars.empty()) return {};
  std::vector<WordObj> words = extract_words_refs(chars, s, arena);
  const TextDir line_dir = s.line_dir;
  const TextDir char_dir = s.char_dir;
  const double tolerance = is_vertical_dir(line_dir) ? s.y_tolerance : s.x_tolerance;
  auto lines = cluster_objects<WordObj>(
      words, [line_dir](const WordObj& w) { return get_line_cluster_key(line_dir, w); },
      tolerance, false);
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (auto& line : lines) {
    if (line.size() >= 2) {
      // A NaN key compares as equal.
      std::stable_sort(line.begin(), line.end(), [char_dir](const WordObj& a, const WordObj& b) {
        return word_order_key(char_dir, a) < word_order_key(char_dir, b);
      });
    }
    // Only the Ltr key leaves words in the left-to-right visual order that the reordering relies
    // on.
    if (char_dir == TextDir::Ltr &&
        std::any_of(line.begin(), line.end(),
                    [](const WordObj& w) { return contains_rtl_script(w.text); })) {
      line = reorder_visual_words_for_rtl_line(std::move(line));
    }
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += ' ';
      text += line[i].text;
    }
    texts.push_back(std::move(text));
  }
  return textmap_to_string(std::move(texts), line_dir, char_dir);
}

// Each id is used directly as an index and must be below chars.size(). The references point into
// chars, and their order follows ids.
std::string extract_text_from_char_ids(std::span<const CharObj> chars,
                                       std::span<const CharId> ids, const TextSettings& settings,
                                       const ArenaLookup& arena) {
  if (ids.empty()) return {};
  CharRefs refs;
  refs.reserve(ids.size());
  for (CharId id : ids) refs.push_back(&chars[id]);
  return extract_text_refs(refs, settings, arena);
}

}  // namespace quarnel
