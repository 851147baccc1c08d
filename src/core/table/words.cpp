/*
 * Turns characters into words in three stages that the extract functions share through
 * for_each_word. Characters are first parted by their upright flag, then iter_chars_to_lines forms
 * and sorts lines, or with use_text_flow each part stays one line in input order.
 * iter_chars_to_words cuts each line by comparing neighbours, and merge_chars folds each resulting
 * list into one record. Everything between the stages is a list of pointers, so the caller's
 * characters must outlive the call, and also the result of extract_word_map, which hands those
 * pointers back.
 */
#include "table/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/bidi.hpp"
#include "table/cluster.hpp"
#include "table/float_order.hpp"

namespace quarnel {
namespace {

// Lexicographic order of two pairs in which a NaN comparison counts as equal (a stable sort
// stays well defined with it).
bool pair_key_less(std::pair<double, double> a, std::pair<double, double> b) {
  if (a.first < b.first) return true;
  if (b.first < a.first) return false;
  return a.second < b.second;
}

bool is_blank(std::string_view text) {
  std::size_t i = 0;
  // One code point without the White_Space property settles it, so a text of several characters is
  // blank only when each of them is white space.
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) return false;
  }
  return true;  // an empty text is blank too
}

// Word cutting shared by the plain word list and the word map.
template <class Emit>
void for_each_word(const CharRefs& chars, const TextSettings& settings, const ArenaLookup& arena,
                   Emit emit) {
  if (chars.empty()) return;
  CharRefs groups[2];  // upright first, then the rest; each keeps input order
  // Upright and rotated characters never share a line or a word, and words of upright characters
  // come out before the rest whatever their place on the page.
  for (const CharObj* c : chars) groups[c->upright ? 0 : 1].push_back(c);
  for (const CharRefs& group : groups) {
    if (group.empty()) continue;
    std::vector<CharLine> lines;
    if (settings.use_text_flow) {
      // Text flow trusts the input order: no clustering and no sorting, the whole group is one
      // line. Line breaks then show up only as position jumps that char_begins_new_word detects.
      lines.emplace_back(group, settings.char_dir);
    } else {
      lines = iter_chars_to_lines(group, settings);
    }
    for (const CharLine& line : lines) {
      for (CharRefs& word : iter_chars_to_words(line.first, line.second, settings, arena)) {
        emit(std::move(word));
      }
    }
  }
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  auto pos = static_cast<std::int32_t>(i);
  // U8_NEXT reads a byte before it checks anything, so the caller must ensure i < text.size(). It
  // moves pos forward even over an ill-formed sequence, which lets loops such as the one in
  // is_blank finish; c is then negative.
  U8_NEXT(s, pos, n, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

TextDir get_char_dir(bool upright, const TextSettings& s) {
  // The two flags override the configured directions: without horizontal_ltr upright text is Rtl,
  // and without vertical_ttb rotated text is Btt, whatever char_dir or char_dir_rotated say.
  if (upright) return s.horizontal_ltr ? s.char_dir : TextDir::Rtl;
  return s.vertical_ttb ? s.char_dir_rotated.value_or(s.line_dir) : TextDir::Btt;
}

std::pair<double, double> get_char_sort_key(TextDir dir, const CharObj& c) {
  // Rtl and Btt negate their coordinates so that one ascending sort serves all directions. For
  // Rtl, characters with x1 of 50 and 40 get the keys -50 and -40, so the rightmost is read first.
  switch (dir) {
    case TextDir::Ttb: return {c.top, c.bottom};
    case TextDir::Btt: return {-(c.top + c.height), -c.top};
    case TextDir::Ltr: return {c.x0, c.x0};
    case TextDir::Rtl: return {-c.x1, -c.x0};
  }
  return {c.top, c.bottom};
}

std::vector<CharLine> iter_chars_to_lines(const CharRefs& chars, const TextSettings& s) {
  // The first character decides for the whole list, so callers must pass characters of one
  // orientation, as for_each_word does.
  const bool upright = chars.empty() || chars.front()->upright;
  const TextDir line_dir = upright ? s.line_dir : s.line_dir_rotated.value_or(s.char_dir);
  const TextDir char_dir = get_char_dir(upright, s);
  // The tolerance must belong to the axis of the cluster key: lines stacked vertically are keyed
  // by top or -bottom and take y_tolerance, the others are keyed by x.
  const double tolerance = is_vertical_dir(line_dir) ? s.y_tolerance : s.x_tolerance;
  auto clusters = cluster_objects<const CharObj*>(
      chars, [line_dir](const CharObj* c) { return get_line_cluster_key(line_dir, *c); },
      tolerance, false);
  std::vector<CharLine> lines;
  lines.reserve(clusters.size());
  for (CharRefs& cluster : clusters) {
    if (cluster.size() >= 2) {
      // The sort is stable so that characters with equal keys, such as two at the same x0, keep
      // the order in which the cluster held them.
      std::stable_sort(cluster.begin(), cluster.end(),
                       [char_dir](const CharObj* a, const CharObj* b) {
                         return pair_key_less(get_char_sort_key(char_dir, *a),
                                              get_char_sort_key(char_dir, *b));
                       });
    }
    lines.emplace_back(std::move(cluster), char_dir);
  }
  return lines;
}

bool char_begins_new_word(const CharObj& prev, const CharObj& curr, TextDir direction,
                          double x_tolerance, double y_tolerance) {
  double ax, bx, cx, ay, cy, x, y;
  // Each case maps the pair onto one reading axis that grows forward: ax and bx are the start and
  // end of prev, cx is the start of curr, and ay and cy are their positions across the line. Rtl
  // and Btt do this by negating and swapping the edges. For vertical directions the two tolerances
  // trade places as well.
  switch (direction) {
    case TextDir::Ltr:
      ax = prev.x0, bx = prev.x1, cx = curr.x0, ay = prev.top, cy = curr.top;
      x = x_tolerance, y = y_tolerance;
      break;
    case TextDir::Rtl:
      ax = -prev.x1, bx = -prev.x0, cx = -curr.x1, ay = prev.top, cy = curr.top;
      x = x_tolerance, y = y_tolerance;
      break;
    case TextDir::Ttb:
      ax = prev.top, bx = prev.bottom, cx = curr.top, ay = prev.x0, cy = curr.x0;
      x = y_tolerance, y = x_tolerance;
      break;
    case TextDir::Btt:
    default:
      ax = -prev.bottom, bx = -prev.top, cx = -curr.bottom, ay = prev.x0, cy = curr.x0;
      x = y_tolerance, y = x_tolerance;
      break;
  }
  // A word breaks on a step back behind the start of prev, on a gap wider than x, or on a shift
  // across the line above y. The limits themselves still join: in Ltr with prev.x1 = 15 and a
  // tolerance of 3, curr.x0 = 18 continues the word and 18.5 starts a new one.
  return cx < ax || cx > bx + x || std::fabs(cy - ay) > y;
}

std::vector<CharRefs> iter_chars_to_words(const CharRefs& ordered, TextDir direction,
                                          const TextSettings& s, const ArenaLookup& arena) {
  std::vector<CharRefs> words;
  CharRefs current;
  auto close = [&] {
    // The check keeps empty words out of the result, on which merge_chars relies when it takes the
    // front element. The clear below gives the moved-from vector a known empty state.
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (const CharObj* c : ordered) {
    const std::string_view text = char_text(*c, arena);
    // A blank ends the word and is itself dropped, so two characters around a space are separated
    // even if their gap is within tolerance.
    if (!s.keep_blank_chars && is_blank(text)) {
      close();
    } else if (s.split_at_punctuation.find(text) != std::string::npos) {
      close();
      // Punctuation becomes a word of its own. As current is empty afterwards, the next character
      // starts afresh without a gap test.
      words.push_back(CharRefs{c});
    } else if (!current.empty()) {
      const CharObj& last = *current.back();
      // A ratio takes precedence over the fixed tolerance and scales with the size of the previous
      // character: 0.15 at size 10 allows a gap of 1.5.
      const double xt = s.x_tolerance_ratio ? *s.x_tolerance_ratio * last.size : s.x_tolerance;
      const double yt = s.y_tolerance_ratio ? *s.y_tolerance_ratio * last.size : s.y_tolerance;
      // The character is appended in either case; close only decides whether it joins the old word
      // or opens a new one. The reference last points at the caller's character, not into current,
      // so it is not tied to the moved vector.
      if (char_begins_new_word(last, *c, direction, xt, yt)) close();
      current.push_back(c);
    } else {
      current.push_back(c);
    }
  }
  close();
  return words;
}

std::string expand_ligature(std::string_view text, bool expand) {
  if (expand) {
    // U+FB00..U+FB06 are EF AC 80..86 in UTF-8.
    static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    if (text.size() == 3 && text[0] == '\xEF' && text[1] == '\xAC') {
      const auto last = static_cast<unsigned char>(text[2]);
      // The third byte indexes the table: EF AC 83 gives entry 3, "ffi".
      if (last >= 0x80 && last <= 0x86) return std::string(kLetters[last - 0x80]);
    }
  }
  return std::string(text);
}

std::string maybe_reorder_bidi_default(std::string text, const TextSettings& s) {
  if (s.horizontal_ltr && s.line_dir == TextDir::Ttb && s.char_dir == TextDir::Ltr) {
    return reorder_text_for_output(text);
  }
  return text;
}

WordObj merge_chars(const CharRefs& ordered, const TextSettings& s, const ArenaLookup& arena) {
  // The list must not be empty, since its first character supplies the orientation and the page
  // offset below.
  const BBox box = bbox_around(ordered);
  const CharObj& first = *ordered.front();
  WordObj w;
  w.x0 = box.x0;
  w.top = box.top;
  w.x1 = box.x1;
  w.bottom = box.bottom;
  // The difference doctop - top of the first character carries the box top over to document
  // coordinates: with top 100, doctop 900 and a box top of 98, the word gets 898.
  w.doctop = box.top + (first.doctop - first.top);
  w.upright = first.upright;
  w.direction = get_char_dir(w.upright, s);
  std::string text;
  for (const CharObj* c : ordered) text += expand_ligature(char_text(*c, arena), s.expand_ligatures);
  // Reordering needs the joined text of the word, so it runs after the loop and after ligatures
  // are expanded.
  w.text = maybe_reorder_bidi_default(std::move(text), s);
  w.width = w.x1 - w.x0;
  w.height = w.bottom - w.top;
  return w;
}

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const ArenaLookup& arena) {
  CharRefs refs;
  refs.reserve(chars.size());
  for (const CharObj& c : chars) refs.push_back(&c);
  return extract_words_refs(refs, settings, arena);
}

std::vector<WordObj> extract_words_refs(const CharRefs& chars, const TextSettings& settings,
                                        const ArenaLookup& arena) {
  std::vector<WordObj> words;
  for_each_word(chars, settings, arena,
                [&](CharRefs word) { words.push_back(merge_chars(word, settings, arena)); });
  return words;
}

std::vector<WordWithChars> extract_word_map(const CharRefs& chars, const TextSettings& settings,
                                            const ArenaLookup& arena) {
  std::vector<WordWithChars> words;
  for_each_word(chars, settings, arena, [&](CharRefs word) {
    // The record must be built before the list is moved into the result, because merge_chars still
    // reads the characters through it.
    WordObj w = merge_chars(word, settings, arena);
    words.emplace_back(std::move(w), std::move(word));
  });
  return words;
}

}  // namespace quarnel
