/*
 * Renders characters as text whose blanks and newlines follow their positions in a box. Words are
 * clustered into lines along line_dir, then written line by line, with a final reordering step.
 * The counters rows and col hold what has been written so far, so a gap is the target position
 * less the counter.
 */
#include "table/layout_text.hpp"

#include <algorithm>
#include <cmath>

#include "limits.hpp"
#include "table/cell_text.hpp"
#include "table/cluster.hpp"
#include "table/float_order.hpp"

namespace quarnel {
namespace {

constexpr std::int64_t kCap = limits::kMaxLayoutGridCells;

// Bounds both signs: a word before the origin yields a negative count, which the std::max calls
// below turn into 0 or 1.
std::int64_t capped_count(double x) {
  return std::clamp<std::int64_t>(layout_count(x), -kCap, kCap);
}

// Advances col per code point, not per byte, so a multi-byte character fills one grid column.
void append_code_points(std::string& out, std::string_view text, std::int64_t& col) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    next_code_point(text, i);
    out.append(text.substr(start, i - start));
    ++col;
  }
}

}  // namespace

std::int64_t layout_count(double x) {
  return saturating_to_i64(std::round(x));
}

// Picks the edge where the direction starts, as word_position does, so their difference times
// s_line or s_char is positive inside the box.
double bbox_origin(const BBox& b, TextDir dir) {
  switch (dir) {
    case TextDir::Ttb: return b.top;
    case TextDir::Btt: return b.bottom;
    case TextDir::Ltr: return b.x0;
    case TextDir::Rtl: return b.x1;
  }
  return b.top;
}

double word_position(const WordObj& w, TextDir dir) {
  switch (dir) {
    case TextDir::Ttb: return w.top;
    case TextDir::Btt: return w.bottom;
    case TextDir::Ltr: return w.x0;
    case TextDir::Rtl: return w.x1;
  }
  return w.top;
}

std::string extract_text_layout_refs(const CharRefs& chars, const TextSettings& s,
                                     const BBox& box, const ArenaLookup& arena) {
  std::vector<WordWithChars> word_map = extract_word_map(chars, s, arena);
  if (word_map.empty()) return {};
  // An inverted or NaN box gives a count of zero or less, and the tests for > 0 then skip the
  // padding.
  const std::int64_t width_chars = capped_count((box.x1 - box.x0) / kLayoutColumnWidth);
  const std::int64_t height_chars = capped_count((box.bottom - box.top) / kLayoutRowHeight);
  const TextDir line_dir = s.line_dir;
  const TextDir char_dir = s.char_dir;
  const double tolerance = is_vertical_dir(line_dir) ? s.y_tolerance : s.x_tolerance;
  auto line_key = [&](std::size_t i) { return get_line_cluster_key(line_dir, word_map[i].first); };

  std::vector<std::size_t> order(word_map.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!s.use_text_flow) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return less_nan_last(line_key(a), line_key(b));
    });
  }
  const auto lines =
      cluster_objects<std::size_t>(order, line_key, tolerance, s.use_text_flow);

  const double line_origin = bbox_origin(box, line_dir);
  const double char_origin = bbox_origin(box, char_dir);
  const double s_line = (line_dir == TextDir::Btt || line_dir == TextDir::Rtl) ? -1.0 : 1.0;
  const double s_char = (char_dir == TextDir::Btt || char_dir == TextDir::Rtl) ? -1.0 : 1.0;

  std::string text;
  std::int64_t rows = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::vector<std::size_t> line = lines[li];
    const double d =
        (word_position(word_map[line.front()].first, line_dir) - line_origin) * s_line /
        kLayoutRowHeight;
    const std::int64_t n = std::max<std::int64_t>(capped_count(d) - rows, li > 0 ? 1 : 0);
    for (std::int64_t j = 0; j < n; ++j) {
      if (width_chars > 0 && (text.empty() || text.back() == '\n')) {
        text.append(static_cast<std::size_t>(width_chars), ' ');
      }
      text += '\n';
    }
    rows += n;
    std::int64_t col = 0;
    if (!s.use_text_flow && line.size() >= 2) {
      std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) {
        return word_order_key(char_dir, word_map[a].first) <
               word_order_key(char_dir, word_map[b].first);
      });
    }
    for (std::size_t wi : line) {
      const double e =
          (word_position(word_map[wi].first, char_dir) - char_origin) * s_char / kLayoutColumnWidth;
      // Words that touch or overlap on the grid still get one blank between them. A word 29 units
      // in starts at column 4; after three characters col is 7, and a word at 50.75 units also
      // maps to 7, so k is 1.
      const std::int64_t k = std::max<std::int64_t>(capped_count(e) - col, col > 0 ? 1 : 0);
      text.append(static_cast<std::size_t>(k), ' ');
      col += k;
      for (const CharObj* c : word_map[wi].second) {
        append_code_points(text, expand_ligature(char_text(*c, arena), s.expand_ligatures), col);
      }
    }
    if (width_chars > 0 && width_chars - col > 0) {
      text.append(static_cast<std::size_t>(width_chars - col), ' ');
    }
  }
  if (height_chars > 0) {
    // rows counts newlines, and the last line still lacks its own, hence the extra 1. For r = 3
    // the first newline ends that line and the next two each follow a row of blanks.
    const std::int64_t r = height_chars - rows - 1;
    for (std::int64_t j = 0; j < r; ++j) {
      if (j > 0 && width_chars > 0) text.append(static_cast<std::size_t>(width_chars), ' ');
      text += '\n';
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  return maybe_reorder_bidi_default(std::move(text), s);
}

std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars,
                                              std::span<const CharId> ids,
                                              const TextSettings& settings, const BBox& box,
                                              const ArenaLookup& arena) {
  if (ids.empty()) return {};
  CharRefs refs;
  refs.reserve(ids.size());
  for (CharId id : ids) refs.push_back(&chars[id]);
  return extract_text_layout_refs(refs, settings, box, arena);
}

}  // namespace quarnel
